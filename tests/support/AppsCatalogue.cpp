/*
 * Serves a list of apps as the "Apps" class of a LoopbackBackend. Each app's icon and screenshot
 * go onto the server's file host first, then the JSON array built from them, with objectIds app1,
 * app2 and on in list order, is stored in its object store.
 */
#include "tests/support/AppsCatalogue.hpp"

#include <iterator>

#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {

const ServedApp kServedApps[3] = {
    {"Lumafold", "https://store.example/app/lumafold/id101", "/files/lumafold-icon.png",
     "/files/lumafold-shot.png"},
    {"Tide Clock", "https://store.example/app/tide-clock/id102", "/files/tide-icon.png",
     "/files/tide-shot.png"},
    {"Spirit Level", "https://store.example/app/spirit-level/id103", "/files/level-icon.png",
     "/files/level-shot.png"},
};

void ServeAppsCatalogue(LoopbackBackend& server) {
  ServeAppsCatalogue(server,
                     std::vector<ServedApp>(std::begin(kServedApps), std::end(kServedApps)));
}

void ServeAppsCatalogue(LoopbackBackend& server, const std::vector<ServedApp>& apps) {
  std::string objects = "[";
  int id = 1;
  for (const ServedApp& app : apps) {
    // Serves one file as image/png, with bytes built from the path when none are given, and
    // returns a File object named by the last path segment ("/files/tide-icon.png" gives
    // "tide-icon.png").
    auto file = [&](const std::string& path, const std::string& bytes) {
      std::string url =
          server.serveFile(path, bytes.empty() ? "\x89PNG\r\n\x1a\n" + path : bytes, "image/png");
      return R"({"__type":"File","name":")" + path.substr(path.rfind('/') + 1) + R"(","url":")" +
             url + R"("})";
    };
    if (id > 1) objects += ",";
    // Only the name goes through JSON serialization; appUrl and URLs sit between literal quotes as
    // given.
    objects += R"({"objectId":"app)" + std::to_string(id++) + R"(","name":)" +
               BKInternalUtils::serializeToJSON(BKValue(app.name)) + R"(,"appUrl":")" + app.appUrl +
               R"(","icon":)" + file(app.iconPath, app.iconBytes) +
               R"(,"primaryScreenshotThumbnail":)" + file(app.screenshotPath, app.screenshotBytes) +
               "}";
  }
  objects += "]";
  server.objectStore().put("Apps", objects);
}

}  // namespace humvolt
