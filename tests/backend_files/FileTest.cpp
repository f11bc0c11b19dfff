// BKFile against loopback servers: the backend for "upload_file" and a
// scripted file host for the bodies.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/BKFile.hpp"
#include "backend/Backend.hpp"
#include "backend/internal/BKBlockRetryer.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKRetryingCommandRunner.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/LoopbackBackend.hpp"
#include "tests/support/ScriptedHTTPServer.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

namespace fs = std::filesystem;
using Host = ScriptedHTTPServer;

// Lists every path under root, relative to root and sorted, so a whole cache or staging directory
// can be compared in one expectation. The error_code overloads make a missing root give an empty
// list instead of throwing.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    names.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Null data prints as "<null>", so a failed read still gives a readable mismatch.
std::string Text(const std::shared_ptr<const BKMappedData>& data) {
  return data ? std::string(data->view()) : "<null>";
}

// Copies the characters of text into a BKBytes.
BKBytes Bytes(const std::string& text) { return BKBytes(text.begin(), text.end()); }

// A configured client in a temporary home, a backend for commands, and a
// file host whose replies a test scripts with `hostReply`.
class FileTest : public testing::Test {
 protected:
  // Each test gets its own HUMVOLT_HOME in a fresh temporary directory and points the client at
  // the loopback backend. Both initial retry delays are cut to 0.001 so the tests that retry five
  // times stay quick. Clearing the file cache keeps one test's downloads from being served to the
  // next.
  FileTest() {
    ::setenv("HUMVOLT_HOME", home_.path().c_str(), 1);
    Backend::setApplicationId(LoopbackBackend::kApplicationId, LoopbackBackend::kClientKey);
    BKInternalUtils::setBackendServer(backend_.serverURL());
    BKRetryingCommandRunner::setInitialDelay(0.001);
    BKBlockRetryer::setInitialDelay(0.001);
    BKFile::clearCache();
  }
  ~FileTest() override { ::unsetenv("HUMVOLT_HOME"); }

  // Builds a BKFile the way a decoded server object arrives: a File dictionary with a fixed name
  // and a url on the scripted host. EXPECT is used instead of ASSERT because gtest's ASSERT macros
  // cannot be used in a function that returns a value. A non-file therefore gives nullptr.
  std::shared_ptr<BKFile> RemoteFile(const std::string& path) {
    BKValue value = BKInternalUtils::decodeObject(
        BKValue::makeMap({{"__type", "File"}, {"name", "n.png"}, {"url", host_.url(path)}}));
    EXPECT_TRUE(value.isFile());
    return value.isFile() ? value.file() : nullptr;
  }

  // Queues the reply to the next upload_file command. It holds the saved name, the final download
  // url under /files/, the address to POST to, and the form fields key=k1 and policy=p1 that the
  // upload must send first.
  void ScriptUpload(const std::string& name) {
    backend_.enqueueReply("upload_file",
                          LoopbackBackend::Reply::Result(
                              R"({"name":")" + name + R"(","url":")" + host_.url("/files/" + name) +
                              R"(","post_url":")" + host_.url("/upload") +
                              R"(","post_params":{"key":"k1","policy":"p1"}})"));
  }

  TempDir home_;
  LoopbackBackend backend_;
  // By default the host echoes the request target in a 200 body, so a test can tell which URL the
  // bytes came from. Tests replace this member, and later requests use the replacement.
  std::function<Host::Action(const Host::Request&)> hostReply = [](const Host::Request& request) {
    return Host::Reply(200, "body of " + request.target);
  };
  // Declared after hostReply, so that member is constructed first. The lambda looks up hostReply
  // on each request.
  Host host_{[this](const Host::Request& request) { return hostReply(request); }};
};

TEST_F(FileTest, FetchCachesUnderTheURLsLastComponentAndServesFromThere) {
  auto file = RemoteFile("/files/abc-icon.png");
  EXPECT_FALSE(file->isDirty());
  EXPECT_FALSE(file->isDataAvailable());
  std::optional<BKError> error;
  // The first read downloads the file and caches it under the last URL component, abc-icon.png.
  EXPECT_EQ(Text(file->getData(&error)), "body of /files/abc-icon.png");
  EXPECT_FALSE(error);
  EXPECT_EQ(Tree(BKFile::cacheDirectory()), std::vector<std::string>{"abc-icon.png"});
  EXPECT_TRUE(file->isDataAvailable());

  // Again, and through another file with the same last component: no transfer.
  std::vector<int> progress;
  // With the bytes cached, the async fetch reports progress once, at 100.
  file->fetchDataAsync([&](int percent) { progress.push_back(percent); })->waitUntilFinished();
  EXPECT_EQ(progress, std::vector<int>{100});
  // The cache is keyed only by the last path component. So /other/abc-icon.png gets the bytes
  // fetched from /files/abc-icon.png, and the host still counts a single request.
  auto twin = RemoteFile("/other/abc-icon.png");
  EXPECT_EQ(Text(twin->getData()), "body of /files/abc-icon.png");
  EXPECT_EQ(host_.requestCount(), 1u);

  BKFile::clearCache();
  // Clearing the cache also makes existing files report their data as unavailable.
  EXPECT_FALSE(file->isDataAvailable());
}

TEST_F(FileTest, FailedDownloadsAreRetriedAndLeaveNothingInTheCache) {
  struct Case {
    const char* what;
    std::vector<Host::Action> replies;  // the last repeats
    std::size_t requests;
    bool succeeds;
  };
  Host::Action truncated;
  // A raw response whose 7-byte body is shorter than its Content-Length of 100, so the download
  // comes up short.
  truncated.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
  // Five requests in the failing cases means five attempts in all before the error. In the third
  // case, the retry after the short body succeeds on the second request.
  const std::vector<Case> cases = {
      {"404 every time", {Host::Reply(404, "no", "text/plain")}, 5, false},
      {"truncated every time", {truncated}, 5, false},
      {"truncated, then whole", {truncated, Host::Reply(200, "whole")}, 2, true},
  };
  // round gives each case its own name, f1, f2 and f3.bin, so a success cached in one case cannot
  // answer another. The succeeding case is the third, hence f3.bin below.
  int round = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // The count is atomic because the reply function can run on the host's threads. The index is
    // capped at the last reply, e.g. with two replies, requests 0, 1 and 2 use replies 0, 1 and 1.
    std::atomic<std::size_t> served{0};
    hostReply = [&](const Host::Request&) {
      std::size_t index = std::min<std::size_t>(served++, test.replies.size() - 1);
      return test.replies[index];
    };
    // Collects log lines during this case so the retry message can be looked for.
    LogCapture log;
    auto file = RemoteFile("/files/f" + std::to_string(++round) + ".bin");
    std::optional<BKError> error;
    auto data = file->getData(&error);
    EXPECT_EQ(served.load(), test.requests);
    if (test.succeeds) {
      EXPECT_EQ(Text(data), "whole");
      EXPECT_EQ(Tree(BKFile::cacheDirectory()), std::vector<std::string>{"f3.bin"});
    } else {
      ASSERT_TRUE(error);
      // A 404 and a short body both end in code 100 with the same message, and neither leaves a
      // partial file in the cache.
      EXPECT_EQ(error->code, 100);
      EXPECT_EQ(error->message(), "Download failed.");
      EXPECT_EQ(Tree(BKFile::cacheDirectory()), std::vector<std::string>{});
      std::vector<std::string> lines = log.lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Failed download from the file host. Going to try again.");
      }));
    }
  }
}

TEST_F(FileTest, NoNameOrURLWritesOutsideTheCacheOrStagingDirectory) {
  // URL paths whose last component is not a plain file name are not cached.
  for (std::string path :
       {"/", "/a/..", "/a/%2e%2e", "/a/.", "/a/%2E", "/a%2Fb", "/a/b%00c", "/a/%2F"}) {
    SCOPED_TRACE(path);
    auto file = RemoteFile(path);
    // Last components that are empty, "." or "..", their percent-encoded forms, an encoded slash
    // and an encoded NUL all give no cache path. getData then fails before any request is made.
    EXPECT_EQ(file->cachePath(), std::nullopt);
    std::optional<BKError> error;
    EXPECT_EQ(file->getData(&error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message().starts_with("Cannot cache the file at ")) << error->message();
  }
  // None of these paths reached the host; they were all refused before downloading.
  EXPECT_EQ(host_.requestCount(), 0u);
  EXPECT_EQ(Tree(BKFile::cacheDirectory()), std::vector<std::string>{});

  // Names become one component inside the staging directory.
  for (std::string name :
       {std::string(".."), std::string("/"), std::string(""), std::string("a\0b", 3),
        std::string("../../escape"), std::string(400, 'x')}) {
    SCOPED_TRACE(name);
    // Whatever the name ("..", "/", empty, containing NUL, a traversal or 400 characters), the
    // staged file must sit directly inside the staging directory and still read back.
    auto file = BKFile::fileWithName(name, Bytes("staged"));
    EXPECT_EQ(fs::path(file->stagingPath()).parent_path(), fs::path(BKFile::stagingDirectory()));
    EXPECT_EQ(Text(file->getData()), "staged");
  }
  // The traversal name must not have created "escape" next to the staging directory.
  EXPECT_FALSE(fs::exists(fs::path(BKFile::stagingDirectory()).parent_path() / "escape"));
}

TEST_F(FileTest, SizeLimitAndPathChecks) {
  // Exactly kMaxFileSize bytes is accepted. One byte more is refused with the limit in the
  // message, both for bytes in memory and for a file on disk.
  auto exact = BKFile::fileWithData(BKBytes(BKFile::kMaxFileSize, 'x'));
  EXPECT_TRUE(exact->isDirty());
  auto expectThrow = [](auto make, const std::string& message) {
    try {
      make();
      ADD_FAILURE() << "no exception, expected " << message;
    } catch (const BKInvalidArgumentException& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  expectThrow([] { BKFile::fileWithData(BKBytes(BKFile::kMaxFileSize + 1, 'x')); },
              "BKFile cannot be larger than 10485760 bytes");
  TempDir dir;
  dir.write("big", std::string(BKFile::kMaxFileSize + 1, 'x'));
  dir.write("ok.txt", "fine");
  expectThrow([&] { BKFile::fileWithNameContentsAtPath("big", dir.file("big")); },
              "BKFile cannot be larger than 10485760 bytes");
  // A directory and a missing path are both refused with the same message form.
  expectThrow([&] { BKFile::fileWithNameContentsAtPath("d", dir.path()); },
              dir.path() + " is not a valid file path");
  expectThrow([&] { BKFile::fileWithNameContentsAtPath("m", dir.file("missing")); },
              dir.file("missing") + " is not a valid file path");
  auto fromPath = BKFile::fileWithNameContentsAtPath("ok.txt", dir.file("ok.txt"));
  EXPECT_EQ(Text(fromPath->getData()), "fine");

  // A dropped dirty file takes its staged bytes with it; a copy has its own.
  std::string staged = fromPath->stagingPath();
  auto copied = fromPath->copy();
  // Releasing the last reference destroys the dirty file.
  fromPath.reset();
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(Text(copied->getData()), "fine");
}

TEST_F(FileTest, MimeTypeFromContentTypeThenExtension) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> contentType;
    std::string expected;
  };
  // An explicit content type wins over the name. Otherwise the extension picks the type regardless
  // of case, as the .JPG case shows. An unknown extension, no extension or no name falls back to
  // application/octet-stream.
  const std::vector<Case> cases = {
      {"a.png", "text/x-mine", "text/x-mine"},
      {"photo.JPG", std::nullopt, "image/jpeg"},
      {"doc.pdf", std::nullopt, "application/pdf"},
      {"notes.txt", std::nullopt, "text/plain"},
      {"archive.unknownext", std::nullopt, "application/octet-stream"},
      {"noextension", std::nullopt, "application/octet-stream"},
      {std::nullopt, std::nullopt, "application/octet-stream"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name.value_or("(no name)"));
    EXPECT_EQ(BKFile::fileWithName(test.name, Bytes("x"), test.contentType)->getMimeType(),
              test.expected);
  }
}

TEST_F(FileTest, UploadAsksForAnAddressThenPostsTheBytesAndCachesThem) {
  ScriptUpload("tfss-notes.txt");
  hostReply = [](const Host::Request&) { return Host::Reply(204, ""); };
  auto file = BKFile::fileWithName("notes.txt", Bytes("hello upload"));
  std::string staged = file->stagingPath();
  // Before saving, a dirty file encodes as only its __type, with no name or url.
  EXPECT_EQ(BKInternalUtils::serializeToJSON(BKInternalUtils::encodeObject(file, true, true)),
            R"({"__type":"File"})");
  std::optional<BKError> error;
  EXPECT_TRUE(file->save(&error));
  EXPECT_FALSE(error);

  EXPECT_EQ(backend_.requestCount("upload_file"), 1u);
  // The backend command carries the local name; the server's reply then renames the file.
  EXPECT_EQ(backend_.requests()[0].params().get("name").string(), "notes.txt");
  ASSERT_EQ(host_.requestCount(), 1u);
  Host::Request post = host_.requests()[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/upload");
  // The POST must ask the host to close the connection.
  EXPECT_EQ(post.header("connection"), "close");
  const std::string b = "--Backend+0xDeadBEEF15BAADF00D";
  // The multipart body is checked byte for byte. It starts with CRLF, then holds the post_params
  // fields in key order, a Content-Type field taken from the .txt name, and the file bytes. Each
  // part is opened by the boundary b, and the body ends with b followed by "--".
  EXPECT_EQ(post.body, "\r\n" + b +
                           "\r\ncontent-disposition: form-data; name=\"key\"\r\n\r\nk1\r\n" + b +
                           "\r\ncontent-disposition: form-data; name=\"policy\"\r\n\r\np1\r\n" + b +
                           "\r\ncontent-disposition: form-data; name=\"Content-Type\"\r\n\r\n"
                           "text/plain\r\n" +
                           b +
                           "\r\ncontent-disposition: form-data; name=\"file\"\r\n\r\n"
                           "hello upload\r\n" +
                           b + "--");

  // After a successful save the file takes the server's name and url and drops its staged copy. It
  // keeps the bytes in the cache under the new name, so getData is served locally.
  EXPECT_FALSE(file->isDirty());
  EXPECT_EQ(file->name(), "tfss-notes.txt");
  EXPECT_EQ(file->url(), host_.url("/files/tfss-notes.txt"));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(Tree(BKFile::cacheDirectory()), std::vector<std::string>{"tfss-notes.txt"});
  EXPECT_EQ(Text(file->getData()), "hello upload");
  EXPECT_EQ(BKInternalUtils::serializeToJSON(BKInternalUtils::encodeObject(file, true, true)),
            R"({"__type":"File","name":"tfss-notes.txt","url":")" +
                host_.url("/files/tfss-notes.txt") + R"("})");

  // Saving it again sends nothing.
  std::vector<int> progress;
  // Saving a clean file completes with a single progress report of 100.
  EXPECT_TRUE(file->saveAsync([&](int percent) { progress.push_back(percent); })
                  ->waitForResult()
                  .has_value());
  EXPECT_EQ(progress, std::vector<int>{100});
  EXPECT_EQ(backend_.requestCount("upload_file"), 1u);
  EXPECT_EQ(host_.requestCount(), 1u);
}

TEST_F(FileTest, FailedUploadKeepsTheFileDirtyWithItsBytes) {
  struct Case {
    const char* what;
    std::string uploadReply;  // "" for a good one
    std::size_t posts;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"file host fails", "", 5, "Unable to upload file."},
      {"reply without post_url", R"({"name":"n","url":"http://127.0.0.1:1/files/n"})", 0,
       "Unable to upload file: the upload_file reply is not usable: \"post_url\" is not a "
       "string"},
      {"reply whose url has no file name",
       R"({"name":"n","url":"http://127.0.0.1:1/files/..","post_url":"http://127.0.0.1:1/u"})", 0,
       "Unable to upload file: the upload_file reply is not usable: its \"url\" does not end in "
       "a file name: http://127.0.0.1:1/files/.."},
  };
  // The host answers 500 to every request in every case.
  hostReply = [](const Host::Request&) { return Host::Reply(500, "down", "text/plain"); };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // The host is shared by all cases, so each case counts only the POSTs made after this point.
    std::size_t before = host_.requestCount();
    if (test.uploadReply.empty()) {
      ScriptUpload("x.bin");
    } else {
      backend_.enqueueReply("upload_file", LoopbackBackend::Reply::Result(test.uploadReply));
    }
    auto file = BKFile::fileWithName("x.bin", Bytes("keep me"));
    std::optional<BKError> error;
    EXPECT_FALSE(file->save(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 100);
    EXPECT_EQ(error->message(), test.message);
    EXPECT_EQ(host_.requestCount() - before, test.posts);
    EXPECT_TRUE(file->isDirty());
    EXPECT_EQ(Text(file->getData()), "keep me");
  }
  // No failed upload leaves anything in the cache.
  EXPECT_EQ(Tree(BKFile::cacheDirectory()), std::vector<std::string>{});
}

TEST_F(FileTest, CancelEndsARunningFetchWithNothingCached) {
  std::atomic<bool> arrived{false};
  hostReply = [&](const Host::Request&) {
    arrived = true;
    Host::Action stall;
    // Sends 4 of the 10 promised body bytes and then stalls for 20 seconds, so the transfer is
    // still running when cancel is called.
    stall.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf";
    stall.stallSeconds = 20;
    return stall;
  };
  auto file = RemoteFile("/files/slow.bin");
  BKTaskPtr fetch = file->fetchDataAsync();
  while (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  file->cancel();
  fetch->waitUntilFinished();
  // The cancelled fetch must not leave a partial entry in the cache.
  EXPECT_TRUE(fetch->isCancelled());
  EXPECT_EQ(host_.requestCount(), 1u);
  EXPECT_EQ(Tree(BKFile::cacheDirectory()), std::vector<std::string>{});

  // A later fetch starts afresh.
  hostReply = [](const Host::Request&) { return Host::Reply(200, "now"); };
  EXPECT_EQ(Text(file->getData()), "now");
}

TEST_F(FileTest, AtMostThreeTransfersAtATime) {
  std::atomic<int> running{0}, most{0};
  // The host holds each request for 150 ms and records the highest number of requests running at
  // once.
  hostReply = [&](const Host::Request& request) {
    int now = ++running;
    int seen = most.load();
    // Raises most with a compare-exchange loop, so concurrent requests cannot overwrite a higher
    // peak. On failure, compare_exchange_weak reloads seen and the loop checks again.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    --running;
    return Host::Reply(200, request.target);
  };
  std::vector<std::shared_ptr<BKFile>> files;
  std::vector<BKTaskPtr> fetches;
  // Seven fetches are started together. A peak between 2 and 3 shows the transfers run in parallel
  // but never more than three at a time.
  for (int i = 0; i < 7; ++i) {
    files.push_back(RemoteFile("/files/q" + std::to_string(i)));
    fetches.push_back(files.back()->fetchDataAsync());
  }
  for (const BKTaskPtr& fetch : fetches) {
    fetch->waitUntilFinished();
    EXPECT_FALSE(fetch->error());
  }
  EXPECT_EQ(host_.requestCount(), 7u);
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 2);
}

}  // namespace
}  // namespace humvolt
