#include "platform/services/HeadingSource.hpp"

#include <algorithm>

#include "platform/services/LocationManager.hpp"

namespace humvolt {

void HeadingSource::subscribe(LocationManager* manager) {
  if (std::find(subscribers_.begin(), subscribers_.end(), manager) != subscribers_.end()) return;
  subscribers_.push_back(manager);
  if (subscribers_.size() == 1) firstSubscriberArrived();
}

void HeadingSource::unsubscribe(LocationManager* manager) {
  auto found = std::find(subscribers_.begin(), subscribers_.end(), manager);
  if (found == subscribers_.end()) return;
  subscribers_.erase(found);
  if (subscribers_.empty()) lastSubscriberLeft();
}

void HeadingSource::publish(const Heading& heading) {
  // A delegate may stop (or destroy) any manager, so walk a copy and check
  // that each one is still subscribed before calling it.
  std::vector<LocationManager*> snapshot = subscribers_;
  for (LocationManager* manager : snapshot) {
    if (std::find(subscribers_.begin(), subscribers_.end(), manager) == subscribers_.end()) continue;
    manager->deliverHeading(heading);
  }
}

void HeadingSource::publishError(int errorCode) {
  std::vector<LocationManager*> snapshot = subscribers_;
  for (LocationManager* manager : snapshot) {
    if (std::find(subscribers_.begin(), subscribers_.end(), manager) == subscribers_.end()) continue;
    manager->deliverError(errorCode);
  }
}

}  // namespace humvolt
