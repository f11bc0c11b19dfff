#pragma once

#include <memory>

#include "platform/services/HeadingSource.hpp"
#include "platform/services/LocationManagerDelegate.hpp"

namespace humvolt {

// A screen's handle on heading updates (the platform's location manager).
// Each screen owns its own; while updating, it receives every update of the
// process's HeadingSource and passes it to its delegate. Destroying it stops
// its updates.
//
// Main thread only. The delegate is not owned (screens own their managers).
class LocationManager {
 public:
  explicit LocationManager(std::shared_ptr<HeadingSource> source);
  ~LocationManager();
  LocationManager(const LocationManager&) = delete;
  LocationManager& operator=(const LocationManager&) = delete;

  bool headingAvailable() const { return source_->headingAvailable(); }

  // Deliver every change (no minimum angle between updates).
  void setHeadingFilterNone() { headingFilterNone_ = true; }
  bool headingFilterNone() const { return headingFilterNone_; }

  void setDelegate(LocationManagerDelegate* delegate) { delegate_ = delegate; }
  void startUpdatingHeading();
  void stopUpdatingHeading();
  bool isUpdatingHeading() const { return updating_; }

  // Called by the HeadingSource.
  void deliverHeading(const Heading& heading);
  void deliverError(int errorCode);

 private:
  std::shared_ptr<HeadingSource> source_;
  LocationManagerDelegate* delegate_ = nullptr;
  bool headingFilterNone_ = false;
  bool updating_ = false;
};

}  // namespace humvolt
