#pragma once

#include <memory>

#include "platform/Alert.hpp"
#include "platform/AudioService.hpp"
#include "platform/Bundle.hpp"
#include "platform/CaptureDevice.hpp"
#include "platform/Device.hpp"
#include "platform/HeadingSource.hpp"
#include "platform/MainQueue.hpp"
#include "platform/Messaging.hpp"
#include "platform/NetworkActivityIndicator.hpp"
#include "platform/NetworkReachability.hpp"
#include "platform/ThreadStarter.hpp"
#include "platform/UrlOpener.hpp"
#include "platform/UserDefaults.hpp"
#include "platform/WallClock.hpp"

namespace humvolt {

// The platform services of this process, one of each. The program (or a
// test) installs a complete set before any screen or client object exists,
// and does not replace it while other threads run; after that any thread may
// read it. A service the machine lacks is still present (a heading source
// without a magnetometer, a capture service without a camera).
struct Platform {
  std::shared_ptr<MainQueue> mainQueue;
  std::shared_ptr<UserDefaults> userDefaults;
  std::shared_ptr<HeadingSource> headingSource;
  std::shared_ptr<AudioService> audio;
  std::shared_ptr<CaptureService> capture;
  std::shared_ptr<AlertPresenter> alerts;
  std::shared_ptr<Bundle> mainBundle;
  std::shared_ptr<NetworkActivityIndicator> networkActivityIndicator;
  std::shared_ptr<UrlOpener> urlOpener;
  std::shared_ptr<Messaging> messaging;
  std::shared_ptr<NetworkReachability> reachability;
  std::shared_ptr<Device> device;
  std::shared_ptr<ThreadStarter> threads;
  std::shared_ptr<WallClock> wallClock;

  // The installed set. Installing replaces the whole set.
  static const Platform& current();
  static void install(Platform platform);
};

}  // namespace humvolt
