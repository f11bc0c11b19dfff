#include "app/detector/AppDelegate.hpp"

#include "app/detector/DefaultsKeys.hpp"
#include "app/detector/SharedSettings.hpp"
#include "app/rating/RatingPrompt.hpp"
#include "backend/Backend.hpp"
#include "platform/Log.hpp"
#include "platform/Platform.hpp"

namespace humvolt {

bool AppDelegate::applicationDidFinishLaunchingWithOptions(const LaunchOptions& options) {
  // 1. The persisted settings, before any screen exists.
  loadValues();
  // 2. The backend client: checks that its on-disk caches are this
  //    application's and starts the persistent command queue.
  Backend::setApplicationId(kBackendApplicationId, kBackendClientKey);
  // 3. The app-opened analytics event:
  //    BKAnalytics::trackAppOpenedWithLaunchOptions(options). Not wired yet:
  //    no BKAnalytics class in this tree.
  // 4. The rating prompt may count this launch and prompt (on a device that
  //    does not multitask; elsewhere it does nothing).
  RatingPrompt::appLaunched(true);
  // 5. Launching always succeeds.
  return true;
}

void AppDelegate::loadValues() {
  UserDefaults& defaults = *Platform::current().userDefaults;
  SharedSettings& settings = SharedSettings::shared();

  settings.setSliderValue(2.0f);
  if (defaults.objectForKey(kSliderValueKey)) {
    settings.setSliderValue(defaults.floatForKey(kSliderValueKey));
  } else {
    defaults.setObject(kSliderValueKey, StringPrintf("%f", 2.0));
  }

  if (defaults.objectForKey(kSelectedSoundKey)) {
    settings.setSelectedSound(static_cast<std::int32_t>(defaults.integerForKey(kSelectedSoundKey)));
  } else {
    settings.setSelectedSound(0);
    defaults.setObject(kSelectedSoundKey, StringPrintf("%i", 0));
  }

  settings.setSoundAlarm(defaults.stringForKey(kSoundOrVibrateKey) == kYesText);

  defaults.synchronize();
}

void AppDelegate::saveValues() {
  UserDefaults& defaults = *Platform::current().userDefaults;
  const SharedSettings& settings = SharedSettings::shared();
  defaults.setObject(kSliderValueKey, StringPrintf("%f", settings.sliderValue()));
  defaults.setObject(kSelectedSoundKey, StringPrintf("%i", settings.selectedSound()));
  defaults.setObject(kSoundOrVibrateKey,
                     StringPrintf("%s", settings.soundAlarm() ? kYesText : kNoText));
  defaults.synchronize();
}

}  // namespace humvolt
