#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dispatch/MainQueue.hpp"

namespace humvolt {

// The main queue as sources on the default GLib main context, so app jobs,
// timers, GTK's events and GStreamer's bus share the one loop that the
// toolkit runs. now() is seconds of the steady clock since the queue was made.
//
// Guarantees: jobs run one at a time on the thread that made the queue, in
// the order they were posted, each in its own turn of the loop (never inside
// the caller). Timers are one-shot; timers due at the same millisecond fire
// in the order they were set. After each turn that ran jobs or timers the
// after-jobs hook runs once (the window refreshes its widgets there).
//
// post(), postAfter() and cancelTimer() are thread-safe. Destroying the queue
// removes its sources; jobs and timers not yet run are dropped.
class GlibMainQueue final : public MainQueue {
 public:
  GlibMainQueue();
  ~GlibMainQueue() override;
  GlibMainQueue(const GlibMainQueue&) = delete;
  GlibMainQueue& operator=(const GlibMainQueue&) = delete;

  void post(Job job) override;
  TimerId postAfter(double delaySeconds, Job job) override;
  void cancelTimer(TimerId id) override;
  double now() const override;
  bool isMainThread() const override;

  // Runs on the main thread after every turn that ran app jobs or timers.
  void setAfterJobs(std::function<void()> hook) { afterJobs_ = std::move(hook); }

  // Runs the default main context until `done` returns true or `timeoutSeconds`
  // have passed; returns `done()`. For tests and one-shot renders.
  static bool iterateUntil(const std::function<bool()>& done, double timeoutSeconds);

 private:
  struct Timer {
    unsigned sourceId = 0;
    Job job;
  };

  static int DrainJobs(void* self);  // GSourceFunc
  void drainJobs();
  void fireTimer(TimerId id);

  const std::chrono::steady_clock::time_point origin_;
  const std::thread::id mainThread_;
  std::function<void()> afterJobs_;

  mutable std::mutex lock_;
  std::deque<Job> jobs_;             // guarded by lock_
  unsigned drainSource_ = 0;         // guarded by lock_; 0 when no drain is scheduled
  std::map<TimerId, Timer> timers_;  // guarded by lock_
  TimerId nextTimerId_ = 1;          // guarded by lock_
};

}  // namespace humvolt
