#include "app/detector/AppDelegate.hpp"

#include "app/detector/DefaultsKeys.hpp"
#include "app/detector/SharedSettings.hpp"
#include "app/rating/RatingPrompt.hpp"
#include "backend/BKAnalytics.hpp"
#include "backend/BackendEnvironment.hpp"
#include "platform/Log.hpp"
#include "platform/Platform.hpp"

namespace humvolt {

bool AppDelegate::applicationDidFinishLaunchingWithOptions(const LaunchOptions& options) {
  // 1. The persisted settings, before any screen exists.
  loadValues();
  // 2. The backend client: checks that its on-disk caches are this
  //    application's and starts the persistent command queue. The
  //    environment may name another backend (BK_SERVER, BK_APPLICATION_ID,
  //    BK_CLIENT_KEY), as for the catalogue and bkctl.
  BackendEnvironment::read().apply(kBackendApplicationId, kBackendClientKey);
  // 3. The app-opened analytics event, queued on disk until it is sent.
  BKAnalytics::trackAppOpenedWithLaunchOptions(options);
  // 4. The rating prompt may count this launch and prompt (on a device that
  //    does not multitask; elsewhere it does nothing).
  RatingPrompt::appLaunched(true);
  // 5. Launching always succeeds.
  return true;
}

void AppDelegate::loadValues() {
  UserDefaults& defaults = *Platform::current().userDefaults;
  SharedSettings& settings = SharedSettings::shared();

  settings.loadFromDefaults(defaults, "%f");
  defaults.synchronize();
}

void AppDelegate::saveValues() {
  UserDefaults& defaults = *Platform::current().userDefaults;
  SharedSettings::shared().saveToDefaults(defaults);
  defaults.synchronize();
}

}  // namespace humvolt
