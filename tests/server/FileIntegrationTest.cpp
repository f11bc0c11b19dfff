// BKFile against bkserver's file host: a save asks "upload_file" for a
// grant and posts the bytes to it; a file known only by name and URL
// downloads them again into the file cache.
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "backend/BKFile.hpp"
#include "tests/server/ClientFixture.hpp"

namespace humvolt::bkserver {
namespace {

class FileIntegrationTest : public ClientFixture {
 protected:
  static BKBytes Pattern(size_t size) {
    BKBytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 % 251);
    return bytes;
  }
  size_t storedFiles() const {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file("data/files"))) {
      n += entry.path().filename().string()[0] != '.';
    }
    return n;
  }
};

TEST_F(FileIntegrationTest, SavedFilesDownloadAgainByNameAndURL) {
  struct Case {
    const char* name;
    size_t size;
    const char* contentType;  // nullptr: from the name
  };
  const Case cases[] = {
      {"notes.txt", 0, nullptr},
      {"icon.png", 4096, nullptr},
      {"field-log.csv", 3 * 1024 * 1024 + 17, "text/csv"},
  };
  size_t files = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BKBytes bytes = Pattern(c.size);
    auto file = c.contentType ? BKFile::fileWithName(c.name, bytes, c.contentType)
                              : BKFile::fileWithName(c.name, bytes);
    std::optional<BKError> error;
    ASSERT_TRUE(file->save(&error)) << (error ? error->code : 0);
    EXPECT_FALSE(file->isDirty());
    ASSERT_TRUE(file->url());
    ASSERT_TRUE(file->name());
    EXPECT_EQ(*file->url(), "http://" + host() + "/files/" + *file->name());
    EXPECT_EQ(storedFiles(), ++files);

    // What a reply decoding the "File" value gives, with nothing cached.
    BKFile::clearCache();
    auto known = BKFile::fileWithName(file->name(), file->url());
    EXPECT_FALSE(known->isDataAvailable());
    std::shared_ptr<const BKMappedData> data = known->getData(&error);
    ASSERT_TRUE(data) << (error ? error->code : 0);
    EXPECT_EQ(BKBytes(data->bytes(), data->bytes() + data->length()), bytes);
    EXPECT_TRUE(known->isDataAvailable());
  }
  // A saved file sends nothing again.
  auto logged = [&] {
    std::lock_guard<std::mutex> hold(logLock_);
    return log_.size();
  };
  auto again = BKFile::fileWithName("again.bin", Pattern(10));
  ASSERT_TRUE(again->save());
  // The server logs a request once its reply is out: wait for the upload's.
  // Per file: "upload_file", the post, the download; the last one is not
  // downloaded.
  size_t expected = 3 * std::size(cases) + 2;
  for (int i = 0; i < 1000 && logged() < expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  size_t requests = logged();
  EXPECT_TRUE(again->save());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(logged(), requests);
}

TEST_F(FileIntegrationTest, AFileTheHostDoesNotHaveFailsToDownloadAndLeavesNothingCached) {
  auto missing = BKFile::fileWithName(std::string("gone.png"),
                                      "http://" + host() + "/files/nosuchfile0000000000000000.png");
  std::optional<BKError> error;
  EXPECT_FALSE(missing->getData(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 100);
  EXPECT_FALSE(missing->isDataAvailable());
}

}  // namespace
}  // namespace humvolt::bkserver
