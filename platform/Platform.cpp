#include "platform/Platform.hpp"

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

void Platform::install(Platform platform) { Installed() = std::move(platform); }

}  // namespace humvolt
