#include "platform/headless/TrackingThreadStarter.hpp"

#include <chrono>
#include <thread>

namespace humvolt {

void TrackingThreadStarter::detachNewThread(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> hold(counts_->lock);
    ++counts_->running;
    ++counts_->started;
  }
  std::thread([counts = counts_, job = std::move(job)]() mutable {
    job();
    job = nullptr;  // release what the job holds before reporting it done
    std::lock_guard<std::mutex> hold(counts->lock);
    --counts->running;
    counts->finished.notify_all();
  }).detach();
}

bool TrackingThreadStarter::waitUntilIdle(double seconds) {
  std::unique_lock<std::mutex> hold(counts_->lock);
  return counts_->finished.wait_for(hold, std::chrono::duration<double>(seconds),
                                    [&] { return counts_->running == 0; });
}

int TrackingThreadStarter::startedCount() const {
  std::lock_guard<std::mutex> hold(counts_->lock);
  return counts_->started;
}

}  // namespace humvolt
