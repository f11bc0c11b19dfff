#pragma once

#include "platform/services/HeadingSource.hpp"

namespace humvolt {

// A heading source that tests drive by hand: they decide whether a
// magnetometer exists and push each update or error. Main thread only.
class ScriptedHeadingSource final : public HeadingSource {
 public:
  explicit ScriptedHeadingSource(bool available = true) : available_(available) {}

  bool headingAvailable() const override { return available_; }
  std::string deviceName() const override { return "scripted"; }
  void setAvailable(bool available) { available_ = available; }

  void push(const Heading& heading) { publish(heading); }
  void push(double x, double y, double z) { publish(Heading{x, y, z, 0}); }
  void fail(int errorCode) { publishError(errorCode); }

 private:
  bool available_;
};

}  // namespace humvolt
