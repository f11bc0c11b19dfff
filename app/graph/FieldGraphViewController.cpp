/*
 * Drives the raw-field screen. The constructor builds the labels and the chart, viewDidLoad starts
 * heading updates with this screen as delegate, and each update writes the components and their
 * length to the labels and the chart. viewDidUnload drops the controls but keeps the location
 * manager, so updates still arrive and each one must check every pointer.
 */
#include "app/graph/FieldGraphViewController.hpp"

#include <cmath>

#include "app/HeadingUpdates.hpp"
#include "platform/Log.hpp"
#include "platform/Platform.hpp"

namespace humvolt {

FieldGraphViewController::FieldGraphViewController()
    : magnitudeLabel_(std::make_shared<Label>()),
      xLabel_(std::make_shared<Label>()),
      yLabel_(std::make_shared<Label>()),
      zLabel_(std::make_shared<Label>()),
      graphView_(std::make_shared<GraphView>()) {
  graphView_->setSize(kGraphWidth, kGraphHeight);
}

void FieldGraphViewController::viewDidLoad() {
  locationManager_ = StartHeadingUpdates(this);
}

void FieldGraphViewController::viewDidUnload() {
  magnitudeLabel_.reset();
  xLabel_.reset();
  yLabel_.reset();
  zLabel_.reset();
  graphView_.reset();
}

void FieldGraphViewController::locationManagerDidUpdateHeading(LocationManager& manager,
                                                               const Heading& heading) {
  // After the view is unloaded the outlets are gone and updates show nothing.
  if (xLabel_) xLabel_->setText(StringPrintf("%.1f", heading.x));
  if (yLabel_) yLabel_->setText(StringPrintf("%.1f", heading.y));
  if (zLabel_) zLabel_->setText(StringPrintf("%.1f", heading.z));
  // A heading of (3, 4, 12) gives a length of 13, shown as "13.0". GraphView computes the same
  // length again from the three components.
  double length = std::sqrt(heading.x * heading.x + heading.y * heading.y + heading.z * heading.z);
  if (magnitudeLabel_) magnitudeLabel_->setText(StringPrintf("%.1f", length));
  if (graphView_) graphView_->updateHistoryWithX(heading.x, heading.y, heading.z);
}

void FieldGraphViewController::locationManagerDidFailWithError(LocationManager& manager,
                                                               int errorCode) {
  // Only a denied permission stops the manager. Any other error code is ignored, and updates keep
  // coming.
  if (errorCode == kLocationErrorDenied) manager.stopUpdatingHeading();
}

void FieldGraphViewController::dismissInfoViewController() {
  if (auto presenting = presentingViewController())
    presenting->dismissViewControllerAnimated(true, nullptr);
}

}  // namespace humvolt
