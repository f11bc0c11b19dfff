/*
 * Keeps one process-wide settings record and moves it to and from the user defaults as text. On
 * load, stored numbers are saturated into the fields' types, and a default is written back for
 * each missing numeric key. The change-only save skips keys that still hold what the given load
 * read.
 */
#include "app/detector/SharedSettings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/detector/DefaultsKeys.hpp"
#include "platform/Log.hpp"
#include "platform/services/UserDefaults.hpp"

namespace humvolt {

SharedSettings& SharedSettings::shared() {
  // A function-local static, built on the first call and returned as the same object on every
  // later one.
  static SharedSettings settings;
  return settings;
}

namespace {

float SaturatedFloat(double value) {
  // Saturates instead of converting out of range, so 1e300 becomes infinity; NaN fails both tests
  // and stays NaN.
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

std::int32_t SaturatedInt32(std::int64_t value) {
  // Clamps before narrowing, so 5000000000 becomes 2147483647 rather than a wrapped row.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// NaN counts as equal to NaN here, so an unchanged NaN slider is not rewritten; 0.0 and -0.0 also
// compare equal.
bool SameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

void SharedSettings::loadFromDefaults(UserDefaults& defaults, const char* sliderDefaultFormat) {
  // Presence is tested first, so a stored 0 is kept rather than taken for a missing key.
  if (defaults.objectForKey(kSliderValueKey)) {
    sliderValue_ = SaturatedFloat(defaults.doubleForKey(kSliderValueKey));
  } else {
    sliderValue_ = 2.0f;
    defaults.setObject(kSliderValueKey, StringPrintf(sliderDefaultFormat, 2.0));
  }

  if (defaults.objectForKey(kSelectedSoundKey)) {
    selectedSound_ = SaturatedInt32(defaults.integerForKey(kSelectedSoundKey));
  } else {
    selectedSound_ = 0;
    defaults.setObject(kSelectedSoundKey, StringPrintf("%i", 0));
  }

  // Only an exact match of the yes text turns the alarm on; any other stored value means vibrate.
  soundAlarm_ = defaults.stringForKey(kSoundOrVibrateKey) == kYesText;
}

void SharedSettings::saveToDefaults(UserDefaults& defaults) const {
  defaults.setObject(kSliderValueKey, StringPrintf("%f", sliderValue_));
  defaults.setObject(kSelectedSoundKey, StringPrintf("%i", selectedSound_));
  defaults.setObject(kSoundOrVibrateKey, StringPrintf("%s", soundAlarm_ ? kYesText : kNoText));
}

void SharedSettings::saveChangesToDefaults(UserDefaults& defaults,
                                           const SharedSettings& loaded) const {
  auto keep = [&defaults](const char* key, bool unchanged) {
    // A key that was removed from the store is written again even when its value is unchanged.
    return unchanged && defaults.objectForKey(key).has_value();
  };
  if (!keep(kSliderValueKey, SameFloat(sliderValue_, loaded.sliderValue_))) {
    defaults.setObject(kSliderValueKey, StringPrintf("%f", sliderValue_));
  }
  if (!keep(kSelectedSoundKey, selectedSound_ == loaded.selectedSound_)) {
    defaults.setObject(kSelectedSoundKey, StringPrintf("%i", selectedSound_));
  }
  if (!keep(kSoundOrVibrateKey, soundAlarm_ == loaded.soundAlarm_)) {
    defaults.setObject(kSoundOrVibrateKey, StringPrintf("%s", soundAlarm_ ? kYesText : kNoText));
  }
}

}  // namespace humvolt
