#include "platform/Platform.hpp"

#include <mutex>
#include <utility>

namespace humvolt {
namespace {

// Made once and never destroyed: the client's threads may still read it
// while the process exits (a transfer cancelled as the window closes ends on
// its network thread), as they read the client's own process-wide services.
Platform& Installed() {
  static Platform* platform = new Platform();
  return *platform;
}

}  // namespace

const Platform& Platform::current() { return Installed(); }

std::mutex& Platform::installLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

void Platform::install(Platform platform) {
  Platform replaced;
  {
    std::lock_guard<std::mutex> hold(installLock());
    replaced = std::exchange(Installed(), std::move(platform));
  }
  // The replaced services go here, outside the lock, whatever they do as
  // they end.
}

}  // namespace humvolt
