#include <gtest/gtest.h>

#include <fstream>

#include "server/CatalogueSeeder.hpp"
#include "server/SqliteStore.hpp"
#include "tests/support/ChildProcess.hpp"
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

// The program's reports with standard output on a full disk: a command that
// did its work but whose report was lost exits 1 and says so.
TEST(CatalogueSeederTest, ReportsThatCannotBeWrittenAreFailures) {
  TempDir dir;
  const std::string data = " --data '" + dir.path() + "/data'";
  for (const std::string& args : {"seed --catalogue" + data, "stats" + data}) {
    ChildOutcome outcome = RunChild(
        "/bin/sh",
        {"-c", "exec \"$0\" " + args + " > /dev/full", BuiltProgramPath("server/bkserver")},
        {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(outcome.status, 1) << args << ": " << outcome.err;
    // The reason is known only when the final flush is the write that fails.
    EXPECT_EQ(outcome.err.rfind("bkserver: cannot write the output", 0), 0u) << args;
  }
}

}  // namespace
}  // namespace humvolt::bkserver
