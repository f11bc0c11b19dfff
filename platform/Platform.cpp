#include "platform/Platform.hpp"

#include <mutex>
#include <utility>

#include "platform/InstalledMainQueue.hpp"

namespace humvolt {
namespace {

Platform& Installed() {
  static Platform platform;
  return platform;
}

// Held while the set is replaced and while InstalledMainQueue() reads it.
std::mutex& InstallLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

}  // namespace

const Platform& Platform::current() { return Installed(); }

void Platform::install(Platform platform) {
  Platform replaced;
  {
    std::lock_guard<std::mutex> hold(InstallLock());
    replaced = std::exchange(Installed(), std::move(platform));
  }
  // The replaced services go here, outside the lock, whatever they do as
  // they end.
}

std::shared_ptr<MainQueue> InstalledMainQueue() {
  std::lock_guard<std::mutex> hold(InstallLock());
  return Installed().mainQueue;
}

}  // namespace humvolt
