/*
 * Builds every platform service as a recording or fake in-process object, keeps each one under its
 * concrete type for tests, and hands them out as a Platform. platform() builds the struct from
 * those same pointers, so the installed platform and the test see the same objects.
 */
#include "platform/headless/HeadlessPlatform.hpp"

namespace humvolt {

// The run loop uses the virtual clock, so queued work waits until a test drives it.
HeadlessPlatform::HeadlessPlatform(std::string resourcePath)
    : runLoop(std::make_shared<RunLoop>(RunLoop::Clock::kVirtual)),
      defaults(std::make_shared<MemoryUserDefaults>()),
      headings(std::make_shared<ScriptedHeadingSource>(true)),
      audio(std::make_shared<RecordingAudioService>()),
      capture(std::make_shared<RecordingCaptureService>(std::make_shared<RecordingCaptureDevice>(true, true))),
      alerts(std::make_shared<RecordingAlertPresenter>()),
      bundle(std::make_shared<Bundle>(std::move(resourcePath),
                                      std::map<std::string, std::string>{{"CFBundleVersion", "1.0"}})),
      networkActivity(std::make_shared<RecordingNetworkActivityIndicator>()),
      urlOpener(std::make_shared<RecordingUrlOpener>()),
      messaging(std::make_shared<RecordingMessaging>()),
      reachability(std::make_shared<FakeReachability>()),
      device(std::make_shared<FakeDevice>()),
      threads(std::make_shared<TrackingThreadStarter>()),
      wallClock(std::make_shared<ManualWallClock>()) {}

// Each call makes a fresh Platform value that shares all the services.
Platform HeadlessPlatform::platform() const {
  Platform platform;
  platform.mainQueue = runLoop;
  platform.userDefaults = defaults;
  platform.headingSource = headings;
  platform.audio = audio;
  platform.capture = capture;
  platform.alerts = alerts;
  platform.mainBundle = bundle;
  platform.networkActivityIndicator = networkActivity;
  platform.urlOpener = urlOpener;
  platform.messaging = messaging;
  platform.reachability = reachability;
  platform.device = device;
  platform.threads = threads;
  platform.wallClock = wallClock;
  return platform;
}

// Copies this object's services into the process-wide platform; later changes to a test's fakes
// show through because the pointers are shared.
void HeadlessPlatform::install() const { Platform::install(platform()); }

}  // namespace humvolt
