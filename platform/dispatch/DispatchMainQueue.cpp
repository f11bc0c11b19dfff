/*
 * Forwards each DispatchQueue call to whichever MainQueue is installed at the moment of that call.
 */
#include "platform/dispatch/DispatchMainQueue.hpp"

#include <stdexcept>

#include "platform/Platform.hpp"

namespace humvolt {
namespace {

// Jobs come from any thread, so the queue is copied under the install lock.
std::shared_ptr<MainQueue> InstalledMainQueue() {
  std::shared_ptr<MainQueue> queue = Platform::installed(&Platform::mainQueue);
  if (!queue) throw std::logic_error("No main queue is installed; install a Platform first.");
  return queue;
}

}  // namespace

DispatchMainQueue::DispatchMainQueue() : label_("humvolt.queue.main") {}

void DispatchMainQueue::async(Job job) { InstalledMainQueue()->post(std::move(job)); }

void DispatchMainQueue::after(double seconds, Job job) {
  InstalledMainQueue()->postAfter(seconds, std::move(job));
}

void DispatchMainQueue::sync(Job job) {
  // On the main thread the job runs inline, because waiting there for a job that only the main
  // thread can run would never end.
  if (isMainThread()) {
    job();
    return;
  }
  DispatchQueue::sync(std::move(job));
}

bool DispatchMainQueue::isMainThread() {
  // With no platform or no main queue installed, this reports false instead of throwing.
  std::shared_ptr<MainQueue> queue = Platform::installed(&Platform::mainQueue);
  return queue && queue->isMainThread();
}

}  // namespace humvolt
