#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/ThreadStarter.hpp"

namespace humvolt {

// Starts real detached threads and keeps count of them, so a test (or the
// headless program) can wait, with a bound, until every job has finished.
// Thread-safe.
class TrackingThreadStarter final : public ThreadStarter {
 public:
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
};

}  // namespace humvolt
