#include "platform/Platform.hpp"

namespace humvolt {
namespace {

Platform& Installed() {
  static Platform platform;
  return platform;
}

}  // namespace

const Platform& Platform::current() { return Installed(); }

void Platform::install(Platform platform) { Installed() = std::move(platform); }

}  // namespace humvolt
