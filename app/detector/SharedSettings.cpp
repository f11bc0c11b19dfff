#include "app/detector/SharedSettings.hpp"

#include "app/detector/DefaultsKeys.hpp"
#include "platform/Log.hpp"
#include "platform/services/UserDefaults.hpp"

namespace humvolt {

SharedSettings& SharedSettings::shared() {
  static SharedSettings settings;
  return settings;
}

void SharedSettings::loadFromDefaults(UserDefaults& defaults, const char* sliderDefaultFormat) {
  if (defaults.objectForKey(kSliderValueKey)) {
    sliderValue_ = defaults.floatForKey(kSliderValueKey);
  } else {
    sliderValue_ = 2.0f;
    defaults.setObject(kSliderValueKey, StringPrintf(sliderDefaultFormat, 2.0));
  }

  if (defaults.objectForKey(kSelectedSoundKey)) {
    selectedSound_ = static_cast<std::int32_t>(defaults.integerForKey(kSelectedSoundKey));
  } else {
    selectedSound_ = 0;
    defaults.setObject(kSelectedSoundKey, StringPrintf("%i", 0));
  }

  soundAlarm_ = defaults.stringForKey(kSoundOrVibrateKey) == kYesText;
}

void SharedSettings::saveToDefaults(UserDefaults& defaults) const {
  defaults.setObject(kSliderValueKey, StringPrintf("%f", sliderValue_));
  defaults.setObject(kSelectedSoundKey, StringPrintf("%i", selectedSound_));
  defaults.setObject(kSoundOrVibrateKey, StringPrintf("%s", soundAlarm_ ? kYesText : kNoText));
}

}  // namespace humvolt
