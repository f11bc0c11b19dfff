/*
 * Subscribes to the shared HeadingSource on start and unsubscribes on stop, with updating_
 * preventing double subscription, and forwards each delivered heading or error to the delegate
 * when one is set.
 */
#include "platform/services/LocationManager.hpp"

namespace humvolt {

LocationManager::LocationManager(std::shared_ptr<HeadingSource> source) : source_(std::move(source)) {}

LocationManager::~LocationManager() { stopUpdatingHeading(); }

void LocationManager::startUpdatingHeading() {
  // Without a magnetometer the manager never subscribes, so isUpdatingHeading() stays false.
  if (updating_ || !source_->headingAvailable()) return;
  updating_ = true;
  source_->subscribe(this);
}

void LocationManager::stopUpdatingHeading() {
  if (!updating_) return;
  updating_ = false;
  source_->unsubscribe(this);
}

void LocationManager::deliverHeading(const Heading& heading) {
  if (delegate_) delegate_->locationManagerDidUpdateHeading(*this, heading);
}

void LocationManager::deliverError(int errorCode) {
  if (delegate_) delegate_->locationManagerDidFailWithError(*this, errorCode);
}

}  // namespace humvolt
