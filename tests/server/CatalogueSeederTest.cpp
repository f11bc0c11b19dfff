#include <gtest/gtest.h>

#include <fstream>

#include "server/CatalogueSeeder.hpp"
#include "server/SqliteStore.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt::bkserver {
namespace {

TEST(CatalogueSeederTest, SeedsAppsWithDrawnImagesOnce) {
  TempDir dir;
  SqliteStore store(dir.file("objects.sqlite3"));
  FileHost files(dir.file("files"));
  EXPECT_EQ(CatalogueSeeder::Seed(store, files, "http://127.0.0.1:2337"), 6);
  EXPECT_EQ(CatalogueSeeder::Seed(store, files, "http://127.0.0.1:2337"), 0);

  Query all;
  all.className = "Apps";
  all.limit = 100;
  std::vector<StoredObject> apps = store.find(all).objects;
  ASSERT_EQ(apps.size(), 6u);
  for (StoredObject& app : apps) {
    app.parsedData();
    EXPECT_TRUE(app.data["name"].is_string());
    EXPECT_EQ(app.data["appUrl"].get<std::string>().rfind("https://", 0), 0u);
    for (const char* key : {"icon", "primaryScreenshotThumbnail"}) {
      const nlohmann::json& file = app.data[key];
      ASSERT_EQ(file["__type"], "File") << key;
      std::string name = file["name"];
      EXPECT_TRUE(FileHost::IsStoredName(name)) << name;
      EXPECT_EQ(file["url"], "http://127.0.0.1:2337/files/" + name);
      std::ifstream in(files.pathFor(name), std::ios::binary);
      std::string head(8, '\0');
      in.read(head.data(), 8);
      EXPECT_EQ(head, "\x89PNG\r\n\x1a\n") << name;
    }
  }
}

}  // namespace
}  // namespace humvolt::bkserver
