/*
 * Counts transport operations from the notification center's start and finish notifications and
 * drives the platform's network-activity indicator from that count. Each change to the count goes
 * through updateVisibilityDelayed: while the count is positive it posts an immediate update to the
 * main queue, and at zero it replaces any pending main-queue timer with one that runs the update
 * after kInvisibilityDelay. The count, the enabled flag and the timer state all share lock_.
 * updateVisibility reads the count again when it runs, so it shows the state at that moment rather
 * than the state when it was posted.
 */
#include "backend/internal/transport/BKNetActivityIndicatorManager.hpp"

#include "platform/Platform.hpp"

namespace humvolt {

BKNetActivityIndicatorManager& BKNetActivityIndicatorManager::sharedManager() {
  // Never deleted, so the `this` captured by the observer closures in the constructor stays valid
  // for the life of the process.
  static BKNetActivityIndicatorManager* manager = new BKNetActivityIndicatorManager();
  return *manager;
}

BKNetActivityIndicatorManager::BKNetActivityIndicatorManager() {
  BKNetNotificationCenter& center = BKNetNotificationCenter::defaultCenter();
  center.addObserver(kBKNetOperationDidStartNotification,
                     [this](BKNetURLConnectionOperation&) { incrementActivityCount(); });
  center.addObserver(kBKNetOperationDidFinishNotification,
                     [this](BKNetURLConnectionOperation&) { decrementActivityCount(); });
}

void BKNetActivityIndicatorManager::setEnabled(bool enabled) {
  std::lock_guard<std::mutex> hold(lock_);
  enabled_ = enabled;
}

bool BKNetActivityIndicatorManager::isEnabled() const {
  std::lock_guard<std::mutex> hold(lock_);
  return enabled_;
}

void BKNetActivityIndicatorManager::incrementActivityCount() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++activityCount_;
  }
  updateVisibilityDelayed();
}

void BKNetActivityIndicatorManager::decrementActivityCount() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A finish with no matching start leaves the count at zero instead of making it negative.
    if (activityCount_ > 0) --activityCount_;
  }
  updateVisibilityDelayed();
}

int BKNetActivityIndicatorManager::activityCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return activityCount_;
}

bool BKNetActivityIndicatorManager::isNetworkActivityIndicatorVisible() const {
  return activityCount() > 0;
}

void BKNetActivityIndicatorManager::updateVisibilityDelayed() {
  // Network and caller threads come here while the main thread may install
  // another platform.
  std::shared_ptr<MainQueue> mainQueue = Platform::installed(&Platform::mainQueue);
  // With no installed main queue nothing is posted and the indicator stays as it is. The count has
  // still changed.
  if (!mainQueue) return;
  std::lock_guard<std::mutex> hold(lock_);
  // While disabled the count keeps changing but the indicator is not updated.
  if (!enabled_) return;
  if (activityCount_ > 0) {
    mainQueue->post([this] { updateVisibility(); });
    return;
  }
  // Each drop to zero restarts the delay: the earlier timer is cancelled on the queue it was set
  // on. A pending timer is not cancelled when the count rises again; when it fires it reads the
  // positive count and leaves the indicator on.
  if (timerQueue_ && visibilityTimer_ != 0) timerQueue_->cancelTimer(visibilityTimer_);
  timerQueue_ = mainQueue;
  visibilityTimer_ = mainQueue->postAfter(kInvisibilityDelay, [this] {
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Cleared before updating, so a later drop to zero does not try to cancel a timer that has
      // already fired.
      visibilityTimer_ = 0;
      timerQueue_.reset();
    }
    updateVisibility();
  });
}

void BKNetActivityIndicatorManager::updateVisibility() {
  std::shared_ptr<NetworkActivityIndicator> indicator =
      Platform::installed(&Platform::networkActivityIndicator);
  if (indicator) indicator->setVisible(isNetworkActivityIndicatorVisible());
}

}  // namespace humvolt
