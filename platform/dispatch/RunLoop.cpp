/*
 * Drives the main queue from one thread, using a FIFO of jobs and a deadline-ordered map of
 * timers, both under lock_. post() and postAfter() only append and notify wake_. runOneReadyJob()
 * and fireOneDueTimer() each take one item under the lock and run it after releasing it, so a job
 * may post or cancel freely. The run methods differ in how far timers may fire and whether they
 * wait.
 */
#include "platform/dispatch/RunLoop.hpp"

#include <chrono>

namespace humvolt {

RunLoop::RunLoop(Clock clock)
    : clock_(clock), origin_(std::chrono::steady_clock::now()), mainThread_(std::this_thread::get_id()) {}

RunLoop::~RunLoop() = default;

void RunLoop::post(Job job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

MainQueue::TimerId RunLoop::postAfter(double delaySeconds, Job job) {
  TimerId id;
  {
    std::lock_guard<std::mutex> hold(lock_);
    id = nextTimerId_++;
    // Negative delays clamp to zero: with the virtual clock at 10, a delay of -3 gives a deadline
    // of 10, which fires on the next pass.
    double deadline = nowLocked() + (delaySeconds > 0 ? delaySeconds : 0);
    timers_.emplace(TimerKey{deadline, id}, std::move(job));
    // deadlines_ lets cancelTimer() rebuild the full TimerKey from the id alone.
    deadlines_.emplace(id, deadline);
  }
  wake_.notify_all();
  return id;
}

void RunLoop::cancelTimer(TimerId id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = deadlines_.find(id);
  if (found == deadlines_.end()) return;
  timers_.erase(TimerKey{found->second, id});
  deadlines_.erase(found);
}

double RunLoop::now() const {
  std::lock_guard<std::mutex> hold(lock_);
  return nowLocked();
}

double RunLoop::nowLocked() const {
  if (clock_ == Clock::kVirtual) return virtualNow_;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
}

bool RunLoop::isMainThread() const {
  std::lock_guard<std::mutex> hold(lock_);
  return mainThread_ == std::this_thread::get_id();
}

void RunLoop::bindToCurrentThread() {
  std::lock_guard<std::mutex> hold(lock_);
  mainThread_ = std::this_thread::get_id();
}

size_t RunLoop::pendingTimers() const {
  std::lock_guard<std::mutex> hold(lock_);
  return timers_.size();
}

bool RunLoop::runOneReadyJob() {
  Job job;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
  if (job) job();
  return true;
}

bool RunLoop::fireOneDueTimer(double upTo) {
  Job job;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (timers_.empty()) return false;
    auto first = timers_.begin();
    if (first->first.deadline > upTo) return false;
    // Moves the virtual clock to the timer's own deadline before the job runs, so the job sees
    // now() equal to that deadline.
    if (clock_ == Clock::kVirtual && first->first.deadline > virtualNow_) {
      virtualNow_ = first->first.deadline;
    }
    job = std::move(first->second);
    deadlines_.erase(first->first.id);
    timers_.erase(first);
  }
  if (job) job();
  return true;
}

void RunLoop::runUntilIdle() {
  bindToCurrentThread();
  for (;;) {
    bool didWork = false;
    while (runOneReadyJob()) didWork = true;
    // With upTo equal to now(), the virtual clock never moves here.
    if (fireOneDueTimer(now())) didWork = true;
    if (!didWork) return;
  }
}

void RunLoop::advanceTo(double seconds) {
  bindToCurrentThread();
  runUntilIdle();
  while (fireOneDueTimer(seconds)) runUntilIdle();
  std::lock_guard<std::mutex> hold(lock_);
  if (clock_ == Clock::kVirtual && seconds > virtualNow_) virtualNow_ = seconds;
}

void RunLoop::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopRequested_ = true;
  }
  wake_.notify_all();
}

void RunLoop::run() {
  bindToCurrentThread();
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopRequested_) {
        // Clearing the flag lets a later run() call work again.
        stopRequested_ = false;
        return;
      }
    }
    if (runOneReadyJob()) continue;
    if (fireOneDueTimer(now())) continue;

    std::unique_lock<std::mutex> hold(lock_);
    // Checks again under the lock, because a post() may have arrived after the unlocked checks
    // above.
    if (stopRequested_ || !jobs_.empty()) continue;
    if (clock_ == Clock::kVirtual) {
      if (timers_.empty()) return;  // nothing can ever happen again
      virtualNow_ = timers_.begin()->first.deadline;
      continue;
    }
    if (timers_.empty()) {
      wake_.wait(hold, [&] { return stopRequested_ || !jobs_.empty() || !timers_.empty(); });
    } else {
      double wait = timers_.begin()->first.deadline - nowLocked();
      // A sooner timer posted meanwhile notifies wake_, which ends the wait early so the loop
      // recomputes.
      wake_.wait_for(hold, std::chrono::duration<double>(wait > 0 ? wait : 0));
    }
  }
}

}  // namespace humvolt
