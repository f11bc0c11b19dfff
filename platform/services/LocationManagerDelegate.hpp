#pragma once

#include "platform/services/Heading.hpp"

namespace humvolt {

class LocationManager;

// Receives a LocationManager's heading updates and errors, on the main thread.
class LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;
  virtual void locationManagerDidUpdateHeading(LocationManager& manager, const Heading& heading) = 0;
  virtual void locationManagerDidFailWithError(LocationManager& manager, int errorCode) = 0;
};

}  // namespace humvolt
