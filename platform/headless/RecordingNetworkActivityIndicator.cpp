/*
 * Guards the flag and the change list with one mutex. setVisible() stamps each real change with
 * the main queue's clock, and changes() returns a copy for readers on other threads.
 */
#include "platform/headless/RecordingNetworkActivityIndicator.hpp"

#include "platform/Platform.hpp"

namespace humvolt {

void RecordingNetworkActivityIndicator::setVisible(bool visible) {
  // The clock is read before lock_ is taken, so the main queue is never called with the lock held.
  std::shared_ptr<MainQueue> mainQueue = Platform::installed(&Platform::mainQueue);
  double time = mainQueue ? mainQueue->now() : 0;
  std::lock_guard<std::mutex> hold(lock_);
  if (visible == visible_) return;
  visible_ = visible;
  changes_.push_back({visible, time});
}

bool RecordingNetworkActivityIndicator::isVisible() const {
  std::lock_guard<std::mutex> hold(lock_);
  return visible_;
}

std::vector<RecordingNetworkActivityIndicator::Change> RecordingNetworkActivityIndicator::changes()
    const {
  std::lock_guard<std::mutex> hold(lock_);
  return changes_;
}

}  // namespace humvolt
