/*
 * Runs each job on its own thread. The counters live in a Counts block that the thread holds by
 * shared pointer, so they stay valid if the starter is gone. waitUntilIdle() waits on the
 * condition variable for running to reach zero, then joins the stored threads.
 */
#include "platform/headless/TrackingThreadStarter.hpp"

#include <chrono>

namespace humvolt {

TrackingThreadStarter::~TrackingThreadStarter() {
  bool idle;
  {
    std::lock_guard<std::mutex> hold(counts_->lock);
    idle = counts_->running == 0;
  }
  std::lock_guard<std::mutex> hold(threadsLock_);
  for (std::thread& thread : threads_) {
    // Threads are joined only when no job is running, so the destructor never blocks on a job. If
    // any job is running, every thread is detached.
    if (idle) {
      thread.join();
    } else {
      thread.detach();
    }
  }
}

void TrackingThreadStarter::detachNewThread(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> hold(counts_->lock);
    ++counts_->running;
    ++counts_->started;
  }
  std::thread thread([counts = counts_, job = std::move(job)]() mutable {
    job();
    job = nullptr;  // release what the job holds before reporting it done
    std::lock_guard<std::mutex> hold(counts->lock);
    --counts->running;
    counts->finished.notify_all();
  });
  std::lock_guard<std::mutex> hold(threadsLock_);
  threads_.push_back(std::move(thread));
}

bool TrackingThreadStarter::waitUntilIdle(double seconds) {
  {
    std::unique_lock<std::mutex> hold(counts_->lock);
    if (!counts_->finished.wait_for(hold, std::chrono::duration<double>(seconds),
                                    [&] { return counts_->running == 0; })) {
      return false;
    }
  }
  // Every job has returned; their threads are ending. (A job another thread
  // started meanwhile is waited for by its join.)
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> hold(threadsLock_);
    // Swapping lets the joins run without threadsLock_, so detachNewThread() can still add threads
    // meanwhile.
    finished.swap(threads_);
  }
  for (std::thread& thread : finished) thread.join();
  return true;
}

int TrackingThreadStarter::startedCount() const {
  std::lock_guard<std::mutex> hold(counts_->lock);
  return counts_->started;
}

}  // namespace humvolt
