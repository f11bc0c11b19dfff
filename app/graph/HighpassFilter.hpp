#pragma once

#include "app/graph/AccelerometerFilter.hpp"

namespace humvolt {

// A first-order high-pass filter: it keeps the changes of the signal and lets
// a steady value decay. In adaptive mode it does the reverse of the low-pass:
// it attenuates large jumps three times and passes small changes fully.
// Main thread only.
class HighpassFilter : public AccelerometerFilter {
 public:
  // Rates in hertz; filterConstant = RC / (dt + RC) with dt = 1 / sampleRate
  // and RC = 1 / cutoffFrequency.
  HighpassFilter(double sampleRate, double cutoffFrequency);

  std::string name() const override;
  double filterConstant() const { return filterConstant_; }

  // The previous raw sample.
  double lastX() const { return lastX_; }
  double lastY() const { return lastY_; }
  double lastZ() const { return lastZ_; }

 protected:
  void addSample(double x, double y, double z) override;

 private:
  double filterConstant_;
  double lastX_ = 0;
  double lastY_ = 0;
  double lastZ_ = 0;
};

}  // namespace humvolt
