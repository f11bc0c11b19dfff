#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/ThreadStarter.hpp"

namespace humvolt {

// Starts a real thread per job and keeps count of them, so a test (or the
// headless program) can wait, with a bound, until every job has finished.
// For the app the threads are detached (nobody waits for them); the starter
// joins the finished ones in waitUntilIdle() and its destructor, so none
// outlives a test that waited for it, and detaches any still running when it
// is destroyed. Thread-safe.
class TrackingThreadStarter final : public ThreadStarter {
 public:
  TrackingThreadStarter() = default;
  ~TrackingThreadStarter() override;
  TrackingThreadStarter(const TrackingThreadStarter&) = delete;
  TrackingThreadStarter& operator=(const TrackingThreadStarter&) = delete;

  void detachNewThread(std::function<void()> job) override;

  // Waits until every job started so far has returned, at most `seconds`.
  // Returns whether they all have.
  bool waitUntilIdle(double seconds);
  int startedCount() const;

 private:
  // Shared with the threads, which may outlive the starter.
  struct Counts {
    std::mutex lock;
    std::condition_variable finished;
    int running = 0;  // guarded by lock
    int started = 0;  // guarded by lock
  };

  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
  mutable std::mutex threadsLock_;
  std::vector<std::thread> threads_;  // guarded by threadsLock_
};

}  // namespace humvolt
