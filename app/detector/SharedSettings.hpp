#pragma once

#include <cstdint>

namespace humvolt {

// The process-wide settings record that the detector and setup screens share.
// It lives for the whole run and belongs to no screen; its values are valid
// once the launch has loaded them from the user defaults.
//
// Main thread only; it has no lock.
class SharedSettings {
 public:
  static SharedSettings& shared();

  bool soundAlarm() const { return soundAlarm_; }
  void setSoundAlarm(bool soundAlarm) { soundAlarm_ = soundAlarm; }

  std::int32_t selectedSound() const { return selectedSound_; }
  void setSelectedSound(std::int32_t row) { selectedSound_ = row; }

  float sliderValue() const { return sliderValue_; }
  void setSliderValue(float value) { sliderValue_ = value; }

  // Back to the values a fresh process starts with (tests start from these).
  void reset() { *this = SharedSettings(); }

 private:
  bool soundAlarm_ = false;         // YES: the alarm sounds; NO: it vibrates
  std::int32_t selectedSound_ = 0;  // row of the sound catalogue
  float sliderValue_ = 0.0f;        // sensitivity slider position
};

}  // namespace humvolt
