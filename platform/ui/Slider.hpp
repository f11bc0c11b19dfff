#pragma once

#include "platform/ui/View.hpp"

namespace humvolt {

// A horizontal slider with a float position. Setting the value programmatically
// sends no action (as on the platform). Main thread only.
class Slider : public View {
 public:
  float value() const { return value_; }
  void setValue(float value) { value_ = value; }
  float minimumValue() const { return minimum_; }
  float maximumValue() const { return maximum_; }
  void setRange(float minimum, float maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
  }

 private:
  float value_ = 0;
  float minimum_ = 0;
  float maximum_ = 1;
};

}  // namespace humvolt
