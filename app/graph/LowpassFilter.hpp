#pragma once

#include "app/graph/AccelerometerFilter.hpp"

namespace humvolt {

// A first-order low-pass filter: the output moves a fraction filterConstant
// of the way to each new sample. In adaptive mode it smooths three times
// harder while the vector's length only jitters, and follows at full speed
// when it jumps. Main thread only.
class LowpassFilter : public AccelerometerFilter {
 public:
  // Rates in hertz; filterConstant = dt / (dt + RC) with dt = 1 / sampleRate
  // and RC = 1 / cutoffFrequency.
  LowpassFilter(double sampleRate, double cutoffFrequency);

  std::string name() const override;
  double filterConstant() const { return filterConstant_; }

 protected:
  void addSample(double x, double y, double z) override;

 private:
  double filterConstant_;
};

}  // namespace humvolt
