// upload_file and the file host: grants checked before a byte is stored,
// the size limit, path tricks in names, and GET with Content-Length,
// Range, ETag and conditional requests.
#include <filesystem>

#include "server/FileHost.hpp"
#include "server/ServerError.hpp"
#include "tests/server/ServerFixture.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

// Runs the upload and download checks against the server fixture's HTTP client, with storedFiles()
// counting what actually landed on disk.
class FileHostTest : public ServerFixture {
 protected:
  // Posts the multipart form the client sends: the grant, the content type,
  // then the file.
  httplib::Result upload(const json& grant, const std::string& bytes) {
    // Grant fields go first, then the content type, then the file; the file-before-grant case
    // below shows that this order is required.
    httplib::MultipartFormDataItems items;
    for (const auto& [name, value] : grant["post_params"].items()) {
      items.push_back({name, value.get<std::string>(), "", ""});
    }
    items.push_back({"Content-Type", "image/png", "", ""});
    items.push_back({"file", bytes, "file", "image/png"});
    return client_->Post("/files/upload", items);
  }
  // Counts every entry in the file host's directory, so any leftover partial file would also show
  // up.
  size_t storedFiles() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file("data/files"))) {
      (void)entry;
      ++n;
    }
    return n;
  }
};

TEST_F(FileHostTest, UploadThenDownloadWithRangeAndConditionalGet) {
  json grant = result("upload_file", {{"name", "icon.png"}});
  std::string name = grant["name"];
  EXPECT_TRUE(FileHost::IsStoredName(name)) << name;
  EXPECT_EQ(grant["url"], "http://" + host() + "/files/" + name);
  EXPECT_EQ(grant["post_url"], "http://" + host() + "/files/upload");

  std::string bytes;
  // 100000 bytes cycling through 251 values, so bytes 10 to 19 hold values 10 to 19, and a slice
  // taken from the wrong offset would not match.
  for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>(i % 251));
  auto posted = upload(grant, bytes);
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 200) << posted->body;

  auto got = client_->Get(("/files/" + name).c_str());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, bytes);
  EXPECT_EQ(got->get_header_value("Content-Length"), std::to_string(bytes.size()));
  std::string etag = got->get_header_value("ETag");
  EXPECT_FALSE(etag.empty());

  // The range is inclusive: 10-19 is 10 bytes, and Content-Range reports the full size of 100000.
  auto range = client_->Get(("/files/" + name).c_str(), {{"Range", "bytes=10-19"}});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body, bytes.substr(10, 10));
  EXPECT_EQ(range->get_header_value("Content-Range"), "bytes 10-19/100000");

  // A resumed download names the copy it has: the range only of that one.
  auto resumed =
      client_->Get(("/files/" + name).c_str(), {{"Range", "bytes=10-19"}, {"If-Range", etag}});
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->status, 206);
  // An If-Range that does not match the ETag cancels the range: the whole body comes back with
  // status 200.
  auto stale = client_->Get(("/files/" + name).c_str(),
                            {{"Range", "bytes=10-19"}, {"If-Range", "\"other\""}});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 200);
  EXPECT_EQ(stale->body, bytes);

  // A matching If-None-Match gives 304 with no body, while a different tag gives the full 200.
  auto cached = client_->Get(("/files/" + name).c_str(), {{"If-None-Match", etag}});
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->status, 304);
  EXPECT_TRUE(cached->body.empty());
  auto changed = client_->Get(("/files/" + name).c_str(), {{"If-None-Match", "\"other\""}});
  EXPECT_EQ(changed->status, 200);

  // All these reads leave exactly the one uploaded file.
  EXPECT_EQ(storedFiles(), 1u);
}

TEST_F(FileHostTest, UploadsWithoutAValidGrantStoreNothing) {
  json grant = result("upload_file", {{"name", "a.png"}});
  struct Case {
    const char* name;
    const char* field;
    const char* value;
  } cases[] = {
      {"forged signature", "signature", "AAAA"},
      {"later expiry", "expires", "99999999999"},
      {"expired", "expires", "1000"},
      {"another key", "key", "0123456789abcdef0123456789abcdef-b.png"},
      {"path in key", "key", "../../objects.sqlite3"},
      {"no signature", "signature", ""},
  };
  for (const Case& c : cases) {
    // Each case changes one field of the same valid grant, and each must be refused with 403
    // before anything is stored.
    json tampered = grant;
    tampered["post_params"][c.field] = c.value;
    auto posted = upload(tampered, "bytes");
    ASSERT_TRUE(posted) << c.name;
    EXPECT_EQ(posted->status, 403) << c.name << ": " << posted->body;
    EXPECT_EQ(storedFiles(), 0u) << c.name;
  }
  // The file before the grant: refused, nothing stored.
  httplib::MultipartFormDataItems items = {{"file", "bytes", "f", "image/png"}};
  for (const auto& [name, value] : grant["post_params"].items())
    items.push_back({name, value.get<std::string>(), "", ""});
  auto early = client_->Post("/files/upload", items);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->status, 403);
  EXPECT_EQ(storedFiles(), 0u);
}

TEST_F(FileHostTest, FilesAboveTheLimitAreRefused) {
  json grant = result("upload_file", {{"name", "big.bin"}});
  // A file of exactly kMaxFileBytes is accepted.
  auto exact = upload(grant, std::string(FileHost::kMaxFileBytes, 'x'));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->status, 200);
  json second = result("upload_file", {{"name", "bigger.bin"}});
  auto over = upload(second, std::string(FileHost::kMaxFileBytes + 1, 'x'));
  // The server may cut the connection instead of replying, so the 413 is checked only when a reply
  // arrived; either way, only the first file is stored.
  if (over) {
    EXPECT_EQ(over->status, 413);
  }
  EXPECT_EQ(storedFiles(), 1u);
}

TEST_F(FileHostTest, PathTricksInNamesAreRefused) {
  const std::string names[] = {
      "..",      "../x.png", "a/b.png", "a\\b.png", std::string("a\0b.png", 7),
      "%2e%2e",  "..%2fx",   ".hidden", "",         std::string(200, 'a'),
      "a b.png", "\xff.png",
  };
  for (const std::string& name : names) {
    // Invalid UTF-8 never gets past the JSON parser.
    bool invalidUtf8 = name == "\xff.png";
    int expected = invalidUtf8 ? kInvalidJSON : kInvalidFileName;
    Reply reply;
    if (invalidUtf8) {
      Signed request;
      request.path = "/2/upload_file";
      request.body = "{\"name\":\"\xff.png\"}";
      reply = send(request, authorization(request));
    } else {
      reply = call("upload_file", {{"name", name}});
    }
    // The replace handler lets the invalid UTF-8 name be printed in the failure message.
    EXPECT_EQ(reply.body.value("code", 0), expected)
        << "name: " << json(name).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  // Traversal, encoded traversal, a file that is not a stored name, and well-formed stored names
  // that were never uploaded all give 404.
  const char* paths[] = {"/files/..%2Fobjects.sqlite3",
                         "/files/../objects.sqlite3",
                         "/files/%2e%2e%2fobjects.sqlite3",
                         "/files/objects.sqlite3",
                         "/files/0123456789abcdef0123456789abcdef-..",
                         "/files/0123456789abcdef0123456789abcdef-x.png"};
  for (const char* path : paths) {
    auto got = client_->Get(path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(got->status, 404) << path;
  }
}

}  // namespace
}  // namespace humvolt::bkserver
