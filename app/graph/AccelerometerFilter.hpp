#pragma once

#include <string>

namespace humvolt {

// The base of a small family of first-order three-axis filters. A filter takes
// samples carrying x, y and z (a heading in microtesla, an acceleration) and
// keeps the filtered x, y, z. The base passes every sample through unchanged;
// LowpassFilter and HighpassFilter smooth it, optionally adaptively.
//
// A filter is a plain value owned by its user (the detector screen); main
// thread only.
class AccelerometerFilter {
 public:
  virtual ~AccelerometerFilter() = default;

  // One step with any sample that has the members x, y and z.
  template <typename Sample>
  void addAcceleration(const Sample& sample) {
    addSample(sample.x, sample.y, sample.z);
  }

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
