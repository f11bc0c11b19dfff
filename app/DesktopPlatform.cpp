/*
 * Assembles the desktop Platform from the given main queue, heading source, audio output and alert
 * presenter, and fills the remaining services with desktop implementations. It also applies the
 * command line's settings options to that platform's store. The store opens SettingsFilePath(),
 * the same file a settings-only command-line run writes, and StoreDesktopSettings casts the store
 * back to FileUserDefaults so it can reuse StoreSettingOptions.
 */
#include "app/DesktopPlatform.hpp"

#include <map>

#include "app/CommandLineSettings.hpp"
#include "platform/dispatch/DetachedThreadStarter.hpp"
#include "platform/dispatch/SystemWallClock.hpp"
#include "platform/headless/RecordingNetworkActivityIndicator.hpp"
#include "platform/linux/DesktopMessaging.hpp"
#include "platform/linux/DesktopUrlOpener.hpp"
#include "platform/linux/FileUserDefaults.hpp"
#include "platform/linux/LedCaptureService.hpp"
#include "platform/linux/LinuxDevice.hpp"
#include "platform/linux/RouteTableReachability.hpp"
#include "platform/services/Bundle.hpp"
#include "platform/services/StoragePaths.hpp"

namespace humvolt {

Platform DesktopPlatform(std::shared_ptr<MainQueue> queue, std::shared_ptr<HeadingSource> headings,
                         std::shared_ptr<AudioService> audio,
                         std::shared_ptr<AlertPresenter> alerts, const std::string& resourcesDir) {
  Platform platform;
  platform.mainQueue = std::move(queue);
  platform.userDefaults = std::make_shared<FileUserDefaults>(SettingsFilePath());
  platform.headingSource = std::move(headings);
  platform.audio = std::move(audio);
  platform.capture = std::make_shared<LedCaptureService>();
  platform.alerts = std::move(alerts);
  // The bundle reports version 1.0 under both of its version keys.
  platform.mainBundle = std::make_shared<Bundle>(
      resourcesDir, std::map<std::string, std::string>{{"CFBundleVersion", "1.0"},
                                                       {"CFBundleShortVersionString", "1.0"}});
  // The window has no status bar to spin in.
  platform.networkActivityIndicator = std::make_shared<RecordingNetworkActivityIndicator>();
  platform.urlOpener = std::make_shared<DesktopUrlOpener>();
  // Messaging is built from the opener already stored in the platform, so the opener has to be
  // created first.
  platform.messaging = std::make_shared<DesktopMessaging>(platform.urlOpener);
  platform.reachability = std::make_shared<RouteTableReachability>();
  platform.device = std::make_shared<LinuxDevice>();
  platform.threads = std::make_shared<DetachedThreadStarter>();
  platform.wallClock = std::make_shared<SystemWallClock>();
  return platform;
}

std::string StoreDesktopSettings(const Platform& platform, const CommandLineOptions& options) {
  // With no reset and no --set, the file is neither touched nor rewritten.
  if (!options.resetSettings && options.settings.empty()) return "";
  // DesktopPlatform's store is always the settings file.
  auto& defaults = static_cast<FileUserDefaults&>(*platform.userDefaults);
  return StoreSettingOptions(defaults, options.resetSettings, options.settings);
}

}  // namespace humvolt
