#pragma once

#include <memory>
#include <mutex>

#include "backend/internal/transport/BKNetNotificationCenter.hpp"
#include "platform/dispatch/MainQueue.hpp"

namespace humvolt {

// Keeps the platform's network-activity indicator in step with the
// transport's running operations: it counts the operations' start and finish
// notifications and shows the indicator while the count is positive.
//
// Guarantees: the indicator (Platform::current().networkActivityIndicator)
// is only touched on the main queue. It goes on at once when the count
// becomes positive; it goes off only 0.17 seconds (main-queue clock) after
// the count last dropped to zero, so back-to-back requests do not make it
// flicker. Nothing is shown while the manager is disabled. The count never
// drops below zero.
//
// One shared instance, created on first use, lives for the process; it
// observes operations from then on. Thread-safe: the count and the timer are
// guarded by lock_.
class BKNetActivityIndicatorManager {
 public:
  static constexpr double kInvisibilityDelay = 0.17;

  static BKNetActivityIndicatorManager& sharedManager();

  void setEnabled(bool enabled);
  bool isEnabled() const;

  void incrementActivityCount();
  void decrementActivityCount();
  int activityCount() const;
  // True while the count is positive.
  bool isNetworkActivityIndicatorVisible() const;

 private:
  BKNetActivityIndicatorManager();

  void updateVisibilityDelayed();
  // Main queue: sets the indicator to the current state.
  void updateVisibility();

  mutable std::mutex lock_;
  bool enabled_ = false;                    // guarded by lock_
  int activityCount_ = 0;                   // guarded by lock_
  std::shared_ptr<MainQueue> timerQueue_;   // guarded by lock_; where the timer is set
  MainQueue::TimerId visibilityTimer_ = 0;  // guarded by lock_; 0 when none
};

}  // namespace humvolt
