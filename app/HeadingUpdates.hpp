#pragma once

#include <memory>

#include "platform/services/LocationManager.hpp"

namespace humvolt {

// What every screen that reads the magnetometer does when it loads: make its
// own location manager and, when the device can measure headings, deliver
// every change to `delegate`. Without a magnetometer it shows the
// "No Compass!" alert and returns null; the screen then stays without
// readings. Main thread only.
std::unique_ptr<LocationManager> StartHeadingUpdates(LocationManagerDelegate* delegate);

}  // namespace humvolt
