#pragma once

#include <cstdint>
#include <functional>

namespace humvolt {

// The main queue: the serial queue that the main thread drains. All app code
// (screens, the detector loop, alerts) runs on it; other threads hand results
// back to it with post().
//
// Guarantees: jobs run one at a time on the main thread, in the order they were
// posted (FIFO); a job posted from a job runs after the current job returns,
// never inside it. Timers are one-shot and fire on the main thread once the
// queue's clock has reached their deadline; timers with equal deadlines fire in
// the order they were set.
//
// post(), postAfter() and cancelTimer() may be called from any thread.
class MainQueue {
 public:
  using Job = std::function<void()>;
  using TimerId = std::uint64_t;

  virtual ~MainQueue() = default;

  virtual void post(Job job) = 0;

  // Runs `job` once, `delaySeconds` from now on this queue's clock. The id
  // can be passed to cancelTimer() until the timer has fired.
  virtual TimerId postAfter(double delaySeconds, Job job) = 0;
  virtual void cancelTimer(TimerId id) = 0;

  // Seconds on this queue's clock. For a queue driven by a recorded trace this
  // is trace time, so timers fire at trace times.
  virtual double now() const = 0;

  // True on the thread that drains this queue.
  virtual bool isMainThread() const = 0;
};

}  // namespace humvolt
