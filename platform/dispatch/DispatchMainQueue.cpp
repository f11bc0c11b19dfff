#include "platform/dispatch/DispatchMainQueue.hpp"

#include <stdexcept>

#include "platform/Platform.hpp"

namespace humvolt {
namespace {

MainQueue& InstalledMainQueue() {
  const std::shared_ptr<MainQueue>& queue = Platform::current().mainQueue;
  if (!queue) throw std::logic_error("No main queue is installed; install a Platform first.");
  return *queue;
}

}  // namespace

DispatchMainQueue::DispatchMainQueue() : label_("humvolt.queue.main") {}

void DispatchMainQueue::async(Job job) { InstalledMainQueue().post(std::move(job)); }

void DispatchMainQueue::after(double seconds, Job job) {
  InstalledMainQueue().postAfter(seconds, std::move(job));
}

void DispatchMainQueue::sync(Job job) {
  if (isMainThread()) {
    job();
    return;
  }
  DispatchQueue::sync(std::move(job));
}

bool DispatchMainQueue::isMainThread() {
  const std::shared_ptr<MainQueue>& queue = Platform::current().mainQueue;
  return queue && queue->isMainThread();
}

}  // namespace humvolt
