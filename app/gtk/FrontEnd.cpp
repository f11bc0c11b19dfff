#include "app/gtk/FrontEnd.hpp"

#include <filesystem>
#include <ostream>

#include "app/CommandLineSettings.hpp"
#include "app/gtk/ScreenshotRun.hpp"
#include "app/gtk/WindowRun.hpp"
#include "platform/Log.hpp"
#include "platform/dispatch/DetachedThreadStarter.hpp"
#include "platform/dispatch/SystemWallClock.hpp"
#include "platform/gtk/GtkToolkit.hpp"
#include "platform/headless/RecordingNetworkActivityIndicator.hpp"
#include "platform/linux/DesktopMessaging.hpp"
#include "platform/linux/DesktopUrlOpener.hpp"
#include "platform/linux/FileUserDefaults.hpp"
#include "platform/linux/LedCaptureService.hpp"
#include "platform/linux/LinuxDevice.hpp"
#include "platform/linux/RouteTableReachability.hpp"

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
  platform.mainBundle = std::make_shared<Bundle>(
      resourcesDir, std::map<std::string, std::string>{{"CFBundleVersion", "1.0"},
                                                       {"CFBundleShortVersionString", "1.0"}});
  // The window has no status bar to spin in.
  platform.networkActivityIndicator = std::make_shared<RecordingNetworkActivityIndicator>();
  platform.urlOpener = std::make_shared<DesktopUrlOpener>();
  platform.messaging = std::make_shared<DesktopMessaging>(platform.urlOpener);
  platform.reachability = std::make_shared<RouteTableReachability>();
  platform.device = std::make_shared<LinuxDevice>();
  platform.threads = std::make_shared<DetachedThreadStarter>();
  platform.wallClock = std::make_shared<SystemWallClock>();
  return platform;
}

std::string StoreDesktopSettings(const Platform& platform, const CommandLineOptions& options) {
  if (!options.resetSettings && options.settings.empty()) return "";
  // DesktopPlatform's store is always the settings file.
  auto& defaults = static_cast<FileUserDefaults&>(*platform.userDefaults);
  return StoreSettingOptions(defaults, options.resetSettings, options.settings);
}

int RunWithWindow(const CommandLineOptions& options, const std::string& resourcesDir,
                  std::ostream& out, std::ostream& err) {
  std::error_code error;
  if (!std::filesystem::is_directory(resourcesDir, error)) {
    err << "humvolt: resources directory " << resourcesDir << " does not exist\n";
    return CommandLine::kExitBadInput;
  }
  // The detector's diagnostic lines ("name===value", several per update)
  // are shown only with --log; every other log line goes to standard error.
  bool showDiagnostics = options.log;
  LogSink previous = SetLogSink([&err, showDiagnostics](std::string_view line) {
    if (!showDiagnostics && line.find("===") != std::string_view::npos) return;
    err << line << '\n';
  });
  int status;
  if (!options.screenshotPath.empty()) {
    status = RunScreenshot(options, resourcesDir, err);
  } else if (std::string whyNot; !InitializeGtkToolkit(&whyNot)) {
    err << "humvolt: the window " << whyNot << "; without a screen, run with --headless\n";
    status = CommandLine::kExitBadInput;
  } else {
    WindowRun run(options, resourcesDir, err);
    status = run.run();
  }
  SetLogSink(std::move(previous));
  return status;
}

}  // namespace humvolt
