#pragma once

#include <string>

namespace humvolt {

// The base of a small family of first-order three-axis filters. A filter takes
// samples carrying x, y and z (a heading in microtesla, an acceleration) and
// keeps the filtered x, y, z. The base passes every sample through unchanged;
// LowpassFilter and HighpassFilter smooth it, optionally adaptively.
//
// A sample that carries no measurement (a component that is not finite, or
// a vector whose squared length overflows a double) is dropped: the outputs,
// and the high-pass filter's last sample, stay as they were, so one garbled
// sample never turns the outputs into infinity or NaN and the next sound
// sample carries on from where the filter stood.
//
// A filter is a plain value owned by its user (the detector screen); main
// thread only.
class AccelerometerFilter {
 public:
  virtual ~AccelerometerFilter() = default;

  // One step with any sample that has the members x, y and z. Returns false
  // when the sample was dropped (see above).
  template <typename Sample>
  bool addAcceleration(const Sample& sample) {
    if (!isMeasurement(sample.x, sample.y, sample.z)) return false;
    addSample(sample.x, sample.y, sample.z);
    return true;
  }

  // Whether a sample can be filtered: all of x, y, z finite and the squared
  // length x*x + y*y + z*z finite too.
  static bool isMeasurement(double x, double y, double z);

  virtual std::string name() const { return "You should not see this"; }

  bool isAdaptive() const { return adaptive_; }
  void setAdaptive(bool adaptive) { adaptive_ = adaptive; }

  double x() const { return x_; }
  double y() const { return y_; }
  double z() const { return z_; }

 protected:
  virtual void addSample(double x, double y, double z);

  // The adaptive weight d in [0, 1] for a new sample against the current
  // outputs: 0 while the vector's length changes by at most kMinStep (noise),
  // 1 once it changes by twice that or more.
  double adaptiveWeight(double x, double y, double z) const;

  void setOutput(double x, double y, double z) {
    x_ = x;
    y_ = y;
    z_ = z;
  }

  // The smallest change of the vector's length treated as a real change.
  static constexpr double kMinStep = 0.02;
  // How much harder a filter smooths a change it takes for noise.
  static constexpr double kNoiseAttenuation = 3.0;

 private:
  bool adaptive_ = false;
  double x_ = 0;
  double y_ = 0;
  double z_ = 0;
};

}  // namespace humvolt
