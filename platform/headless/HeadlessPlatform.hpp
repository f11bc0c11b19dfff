#pragma once

#include <memory>
#include <string>

#include "platform/Platform.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/headless/FakeDevice.hpp"
#include "platform/headless/FakeReachability.hpp"
#include "platform/headless/ManualWallClock.hpp"
#include "platform/headless/MemoryUserDefaults.hpp"
#include "platform/headless/RecordingAlertPresenter.hpp"
#include "platform/headless/RecordingAudioService.hpp"
#include "platform/headless/RecordingCaptureService.hpp"
#include "platform/headless/RecordingMessaging.hpp"
#include "platform/headless/RecordingNetworkActivityIndicator.hpp"
#include "platform/headless/RecordingUrlOpener.hpp"
#include "platform/headless/ScriptedHeadingSource.hpp"
#include "platform/headless/TrackingThreadStarter.hpp"

namespace humvolt {

// A complete headless platform whose every service records what happened:
// a virtual-clock run loop, in-memory defaults, a scripted heading source, a
// camera with torch and flash, recording audio and alerts, and the bundle at
// `resourcePath`; URLs and composers are recorded, reachability and the
// device's multitasking answer are fakes (reachable; multitasking, as on
// Linux), threads are real but counted, and the calendar clock stands still. install() makes it the process's platform.
//
// Tests keep the typed pointers to drive and inspect the fakes.
struct HeadlessPlatform {
  explicit HeadlessPlatform(std::string resourcePath);

  // Installs these services as Platform::current().
  void install() const;
  Platform platform() const;

  std::shared_ptr<RunLoop> runLoop;
  std::shared_ptr<MemoryUserDefaults> defaults;
  std::shared_ptr<ScriptedHeadingSource> headings;
  std::shared_ptr<RecordingAudioService> audio;
  std::shared_ptr<RecordingCaptureService> capture;
  std::shared_ptr<RecordingAlertPresenter> alerts;
  std::shared_ptr<Bundle> bundle;
  std::shared_ptr<RecordingNetworkActivityIndicator> networkActivity;
  std::shared_ptr<RecordingUrlOpener> urlOpener;
  std::shared_ptr<RecordingMessaging> messaging;
  std::shared_ptr<FakeReachability> reachability;
  std::shared_ptr<FakeDevice> device;
  std::shared_ptr<TrackingThreadStarter> threads;
  std::shared_ptr<ManualWallClock> wallClock;
};

}  // namespace humvolt
