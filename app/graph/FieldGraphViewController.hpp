#pragma once

#include <memory>

#include "app/graph/GraphView.hpp"
#include "platform/ui/Label.hpp"
#include "platform/services/LocationManager.hpp"
#include "platform/services/LocationManagerDelegate.hpp"
#include "platform/ui/ScreenController.hpp"

namespace humvolt {

// The raw-field screen: for every heading update it shows the unfiltered x, y
// and z components and their length in microtesla ("%.1f" each) and feeds the
// length into its strip chart. No filter, gain, baseline or alarm.
//
// Presented modally over the detector, which keeps running underneath. Owns
// its controls and its own location manager; its updates end with it.
// Main thread only.
class FieldGraphViewController : public ScreenController, public LocationManagerDelegate {
 public:
  // Width and height of the chart as laid out on the screen, in points.
  static constexpr double kGraphWidth = 320;
  static constexpr double kGraphHeight = 240;

  // Makes the screen with its controls connected, as the storyboard does.
  FieldGraphViewController();

  void viewDidLoad() override;
  // Drops the labels and the chart (the platform's view unloading).
  void viewDidUnload();

  void locationManagerDidUpdateHeading(LocationManager& manager, const Heading& heading) override;
  void locationManagerDidFailWithError(LocationManager& manager, int errorCode) override;

  // The close control: asks the presenting screen to dismiss this one.
  void dismissInfoViewController();

  const std::shared_ptr<Label>& magnitudeLabel() const { return magnitudeLabel_; }
  const std::shared_ptr<Label>& xLabel() const { return xLabel_; }
  const std::shared_ptr<Label>& yLabel() const { return yLabel_; }
  const std::shared_ptr<Label>& zLabel() const { return zLabel_; }
  const std::shared_ptr<GraphView>& graphView() const { return graphView_; }
  // Null on a device without a magnetometer.
  LocationManager* locationManager() const { return locationManager_.get(); }

 private:
  std::shared_ptr<Label> magnitudeLabel_;
  std::shared_ptr<Label> xLabel_;
  std::shared_ptr<Label> yLabel_;
  std::shared_ptr<Label> zLabel_;
  std::shared_ptr<GraphView> graphView_;
  std::unique_ptr<LocationManager> locationManager_;
};

}  // namespace humvolt
