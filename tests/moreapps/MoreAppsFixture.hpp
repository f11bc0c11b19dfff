#pragma once

#include <string>

#include "tests/support/LoopbackBackend.hpp"

namespace humvolt {

// The catalogue the tests serve: three apps, in this order, whose "icon" and
// "primaryScreenshotThumbnail" are files on the server's file host.
struct ServedApp {
  std::string name;
  std::string appUrl;
  std::string iconPath;        // on the file host
  std::string screenshotPath;  // on the file host
};
extern const ServedApp kServedApps[3];

// Puts the three apps into `server`'s "Apps" class and their files on its
// file host.
void ServeAppsCatalogue(LoopbackBackend& server);

}  // namespace humvolt
