#pragma once

#include <cstdint>

namespace humvolt {

class UserDefaults;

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

  // Reads the three settings from the user defaults, as every screen that
  // loads them does: a missing "slidervalue" becomes 2.0 and is stored
  // through `sliderDefaultFormat` ("%f", or the detector's "%.1f"); a missing
  // "selectedsound" becomes 0 and is stored as "%i"; the alarm sounds exactly
  // when "gsoundORvibrate" holds "YES". Numbers beyond the fields' types
  // saturate (a slider beyond single precision is infinite, a sound row
  // beyond 32 bits the nearest 32-bit bound, never a wrapped and perhaps
  // valid row). Does not synchronise.
  void loadFromDefaults(UserDefaults& defaults, const char* sliderDefaultFormat);

  // Stores the three settings in their text forms ("%f", "%i", "YES"/"NO").
  // Does not synchronise.
  void saveToDefaults(UserDefaults& defaults) const;

  // Like saveToDefaults(), but a setting that still holds the value it had
  // in `loaded` (read earlier by loadFromDefaults) and that the store still
  // has is left as stored: a value the user did not change is neither
  // narrowed to the field's type nor reformatted. Does not synchronise.
  void saveChangesToDefaults(UserDefaults& defaults, const SharedSettings& loaded) const;

  // Back to the values a fresh process starts with (tests start from these).
  void reset() { *this = SharedSettings(); }

 private:
  bool soundAlarm_ = false;         // YES: the alarm sounds; NO: it vibrates
  std::int32_t selectedSound_ = 0;  // row of the sound catalogue
  float sliderValue_ = 0.0f;        // sensitivity slider position
};

}  // namespace humvolt
