/*
 * Fills a LoopbackBackend with the kServedApps catalogue. Each image path is served on the file
 * host and embedded as a File record. All three app objects, with ids app1 to app3 in array order,
 * are then stored as one JSON array under the "Apps" class.
 */
#include "tests/moreapps/MoreAppsFixture.hpp"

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
  std::string objects = "[";
  int id = 1;
  for (const ServedApp& app : kServedApps) {
    auto file = [&](const std::string& path) {
      // Each body is the PNG signature followed by the path itself, so every served file has
      // different content. serveFile returns the URL that the record points to.
      std::string url = server.serveFile(path, "\x89PNG\r\n\x1a\n" + path, "image/png");
      // The record's name is the text after the last slash, for example "lumafold-icon.png".
      return R"({"__type":"File","name":")" + path.substr(path.rfind('/') + 1) + R"(","url":")" +
             url + R"("})";
    };
    // A comma goes before every object except the first, which keeps the array valid JSON.
    if (id > 1) objects += ",";
    // The post-increment numbers the objects "app1", "app2" and "app3" in catalogue order.
    objects += R"({"objectId":"app)" + std::to_string(id++) + R"(","name":")" + app.name +
               R"(","appUrl":")" + app.appUrl + R"(","icon":)" + file(app.iconPath) +
               R"(,"primaryScreenshotThumbnail":)" + file(app.screenshotPath) + "}";
  }
  objects += "]";
  server.objectStore().put("Apps", objects);
}

}  // namespace humvolt
