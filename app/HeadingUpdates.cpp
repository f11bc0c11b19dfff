/*
 * Creates a per-screen location manager on the platform's heading source and starts unfiltered
 * heading delivery, or shows an alert when headings are unavailable.
 */
#include "app/HeadingUpdates.hpp"

#include "platform/Platform.hpp"

namespace humvolt {

std::unique_ptr<LocationManager> StartHeadingUpdates(LocationManagerDelegate* delegate) {
  const Platform& platform = Platform::current();
  auto manager = std::make_unique<LocationManager>(platform.headingSource);
  if (manager->headingAvailable()) {
    manager->setHeadingFilterNone();
    manager->setDelegate(delegate);
    manager->startUpdatingHeading();
    return manager;
  }
  // Without heading support the manager is dropped on return, so no delegate is ever set on it.
  platform.alerts->show(Alert{"No Compass!",
                              "This device does not have the ability to measure magnetic fields.",
                              "OK",
                              {}},
                        nullptr);
  return nullptr;
}

}  // namespace humvolt
