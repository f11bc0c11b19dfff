/*
 * Each axis gets a high-pass output y = alpha * (y_prev + x - x_prev), with the previous raw
 * sample kept in lastX_ to lastZ_. In adaptive mode the weight d blends alpha between
 * filterConstant (d = 0) and filterConstant / kNoiseAttenuation (d = 1).
 */
#include "app/graph/HighpassFilter.hpp"

namespace humvolt {

HighpassFilter::HighpassFilter(double sampleRate, double cutoffFrequency) {
  double dt = 1.0 / sampleRate;
  double rc = 1.0 / cutoffFrequency;
  // At 60 Hz with a 5 Hz cutoff, dt is about 0.0167 and RC is 0.2, so the constant is about 0.923.
  filterConstant_ = rc / (dt + rc);
}

std::string HighpassFilter::name() const {
  return isAdaptive() ? "Adaptive Highpass Filter" : "Highpass Filter";
}

void HighpassFilter::addSample(double x, double y, double z) {
  double alpha = filterConstant_;
  if (isAdaptive()) {
    double d = adaptiveWeight(x, y, z);
    alpha = d * filterConstant_ / kNoiseAttenuation + (1.0 - d) * filterConstant_;
  }
  setOutput(alpha * (this->x() + x - lastX_), alpha * (this->y() + y - lastY_),
            alpha * (this->z() + z - lastZ_));
  lastX_ = x;
  lastY_ = y;
  lastZ_ = z;
}

}  // namespace humvolt
