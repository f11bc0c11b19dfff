#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/dispatch/MainQueue.hpp"

namespace humvolt {

// The main queue as a run loop that one thread drives.
//
// Two clocks:
//  - Clock::kReal: now() is seconds of the steady clock since the loop was
//    made; run() sleeps until the next job or timer.
//  - Clock::kVirtual: now() only moves when the loop is told to (advanceTo())
//    or when run() has nothing else to do and jumps to the next timer. A
//    headless replay uses it so that timers fire at trace times and every run
//    of the same input does the same thing.
//
// The thread that made the loop is its main thread until run() or
// runUntilIdle() is called from another one. post(), postAfter(),
// cancelTimer() and stop() are thread-safe; the run methods belong to the
// main thread.
class RunLoop final : public MainQueue {
 public:
  enum class Clock { kReal, kVirtual };

  explicit RunLoop(Clock clock = Clock::kReal);
  ~RunLoop() override;

  void post(Job job) override;
  TimerId postAfter(double delaySeconds, Job job) override;
  void cancelTimer(TimerId id) override;
  double now() const override;
  bool isMainThread() const override;

  // Runs jobs and timers until stop(). With the virtual clock it also returns
  // once no job is queued and no timer is left.
  void run();

  // Runs every job that is ready now, including jobs they post, and timers
  // already due; never waits and never moves a virtual clock.
  void runUntilIdle();

  // Virtual clock only: moves the clock forward to `seconds`, firing every
  // timer due on the way at its own deadline (draining jobs after each).
  // A time earlier than now() leaves the clock where it is.
  void advanceTo(double seconds);

  // Makes run() return after the job it is running. Thread-safe.
  void stop();

  // Number of timers set and not yet fired or cancelled.
  size_t pendingTimers() const;

 private:
  struct TimerKey {
    double deadline;
    TimerId id;
    bool operator<(const TimerKey& other) const {
      return std::pair(deadline, id) < std::pair(other.deadline, other.id);
    }
  };

  double nowLocked() const;               // requires lock_
  bool runOneReadyJob();                  // takes lock_ itself
  bool fireOneDueTimer(double upTo);      // takes lock_ itself
  void bindToCurrentThread();

  const Clock clock_;
  const std::chrono::steady_clock::time_point origin_;

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;                 // guarded by lock_
  std::map<TimerKey, Job> timers_;       // guarded by lock_
  std::map<TimerId, double> deadlines_;  // guarded by lock_
  TimerId nextTimerId_ = 1;              // guarded by lock_
  double virtualNow_ = 0;                // guarded by lock_
  bool stopRequested_ = false;           // guarded by lock_
  std::thread::id mainThread_;           // guarded by lock_
};

}  // namespace humvolt
