/*
 * Each axis gets a low-pass output alpha * sample + (1 - alpha) * previous output. In adaptive
 * mode the weight d picks between filterConstant (d = 1) and filterConstant / kNoiseAttenuation (d
 * = 0).
 */
#include "app/graph/LowpassFilter.hpp"

namespace humvolt {

LowpassFilter::LowpassFilter(double sampleRate, double cutoffFrequency) {
  double dt = 1.0 / sampleRate;
  double rc = 1.0 / cutoffFrequency;
  // At 60 Hz with a 5 Hz cutoff this is 0.0167 / 0.2167, about 0.077, so each sample moves the
  // output less than a tenth of the way.
  filterConstant_ = dt / (dt + rc);
}

std::string LowpassFilter::name() const {
  return isAdaptive() ? "Adaptive Lowpass Filter" : "Lowpass Filter";
}

void LowpassFilter::addSample(double x, double y, double z) {
  double alpha = filterConstant_;
  if (isAdaptive()) {
    double d = adaptiveWeight(x, y, z);
    alpha = (1.0 - d) * filterConstant_ / kNoiseAttenuation + d * filterConstant_;
  }
  setOutput(x * alpha + this->x() * (1.0 - alpha), y * alpha + this->y() * (1.0 - alpha),
            z * alpha + this->z() * (1.0 - alpha));
}

}  // namespace humvolt
