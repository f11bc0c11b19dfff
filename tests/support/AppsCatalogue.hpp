#pragma once

#include <string>
#include <vector>

#include "tests/support/LoopbackBackend.hpp"

namespace humvolt {

// An app of the catalogue the tests serve: its "icon" and
// "primaryScreenshotThumbnail" are files on the server's file host.
struct ServedApp {
  std::string name;
  std::string appUrl;
  std::string iconPath;        // on the file host
  std::string screenshotPath;  // on the file host
  // The files' bytes; when empty, a PNG signature followed by the path (bytes
  // that no image decoder takes).
  std::string iconBytes = {};
  std::string screenshotBytes = {};
};

// Three apps, in this order.
extern const ServedApp kServedApps[3];

// Puts `apps` (by default kServedApps) into `server`'s "Apps" class, in
// order, and their files on its file host.
void ServeAppsCatalogue(LoopbackBackend& server);
void ServeAppsCatalogue(LoopbackBackend& server, const std::vector<ServedApp>& apps);

}  // namespace humvolt
