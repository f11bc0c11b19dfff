#pragma once

#include <memory>
#include <mutex>

#include "platform/ui/Alert.hpp"
#include "platform/services/AudioService.hpp"
#include "platform/services/Bundle.hpp"
#include "platform/services/CaptureDevice.hpp"
#include "platform/services/Device.hpp"
#include "platform/services/HeadingSource.hpp"
#include "platform/dispatch/MainQueue.hpp"
#include "platform/services/Messaging.hpp"
#include "platform/ui/NetworkActivityIndicator.hpp"
#include "platform/services/NetworkReachability.hpp"
#include "platform/dispatch/ThreadStarter.hpp"
#include "platform/services/UrlOpener.hpp"
#include "platform/services/UserDefaults.hpp"
#include "platform/dispatch/WallClock.hpp"

namespace humvolt {

// The platform services of this process, one of each. The program (or a
// test) installs a complete set before any screen or client object exists.
// A service the machine lacks is still present (a heading source without a
// magnetometer, a capture service without a camera).
//
// Threads: current() is for the main thread, which is the one that installs.
// The client's own threads (its network thread, pools and timers) outlive any
// one installed set, so they read a service through installed(), which copies
// it under the install lock: a set replaced meanwhile (tests install one per
// case) stays alive in their hands.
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

  // A copy of one installed service (null when none), e.g.
  // Platform::installed(&Platform::mainBundle). Any thread.
  template <typename Service>
  static std::shared_ptr<Service> installed(std::shared_ptr<Service> Platform::*service) {
    std::lock_guard<std::mutex> hold(installLock());
    return current().*service;
  }

 private:
  // Held while the set is replaced and while installed() copies from it.
  static std::mutex& installLock();
};

}  // namespace humvolt
