/*
 * Tests how Backend and BKInternalUtils keep per-application state under the HUMVOLT_HOME
 * directory. That state covers credentials, the installation id, moving data files out of a
 * deprecated directory, cache directories and a backup-exclusion attribute. The fixture gives each
 * test a fresh home, forgets any cached installation id and counts main-cache clears through a
 * hook, which shows when setApplicationId wipes state. Further suites check the digest, HMAC,
 * UUID, error, reachability, HTTP client and message-flag helpers against fixed known answers.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>

#include "backend/Backend.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/transport/BKNetActivityIndicatorManager.hpp"
#include "backend/internal/transport/BKNetHTTPClient.hpp"
#include "platform/headless/FakeReachability.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

namespace fs = std::filesystem;
using U = BKInternalUtils;

// This is the exact message of the exception raised when credentials or data paths are requested
// before setApplicationId.
constexpr char kNotConfigured[] =
    "You have to call setApplicationId:clientKey: on Backend to configure Backend.";

// Each test gets its own HUMVOLT_HOME, a recording main-cache clearer and no
// cached installation id.
class ConfigurationTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every data, document and cache path resolves under this temporary home, so each test starts
    // with empty directories.
    setenv("HUMVOLT_HOME", home_.path().c_str(), 1);
    // Forgetting the cached id makes the next installationId() read or create the file in this
    // test's home.
    U::clearCachedInstallationId();
    // The hook counts calls instead of clearing real caches. It is installed before any
    // setApplicationId so that every wipe is seen.
    U::setMainCacheClearer([this] { ++cacheClears_; });
  }
  void TearDown() override {
    // The hook captures this fixture, so it is removed before the fixture is destroyed.
    U::setMainCacheClearer(nullptr);
    U::clearCachedInstallationId();
    unsetenv("HUMVOLT_HOME");
  }

  std::string privateDir() const { return home_.file("data/Library/Private Documents/Backend"); }
  std::string deprecatedDir() const { return home_.file("documents/Backend"); }
  // Returns <missing> for an absent file, so a failed assertion shows a readable mismatch instead
  // of failing on open.
  static std::string read(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return "<missing>";
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
  }

  TempDir home_;
  int cacheClears_ = 0;
};

// Whether this file system keeps user extended attributes at all.
bool SupportsUserAttributes(const std::string& directory) {
  // Setting a throwaway attribute succeeds only where user attributes are kept; the result decides
  // which branch of the backup check must hold.
  return ::setxattr(directory.c_str(), "user.humvolt.probe", "1", 1, 0) == 0;
}

TEST(UnconfiguredBackendTest, CredentialsAndDataFilesRaiseUntilConfigured) {
  // In this style each death statement reruns the test in a new process, so no other test's
  // setApplicationId is in effect.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing configured
  // The exit code records the outcome: 0 means the expected exception with the expected message, 2
  // a different message, and 1 no exception at all.
  auto expectRaises = [](void (*operation)()) {
    try {
      operation();
    } catch (const BKInternalInconsistencyException& e) {
      std::exit(std::string(e.what()) == kNotConfigured ? 0 : 2);
    }
    std::exit(1);
  };
  EXPECT_EXIT(expectRaises([] { Backend::getApplicationId(); }), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(expectRaises([] { Backend::getClientKey(); }), testing::ExitedWithCode(0), "");
  // Data file paths also require configuration.
  EXPECT_EXIT(expectRaises([] { U::dataFilePath("installationId"); }), testing::ExitedWithCode(0),
              "");
}

TEST_F(ConfigurationTest, FirstLaunchCreatesThePrivateFiles) {
  Backend::setApplicationId("appA", "keyA");
  EXPECT_EQ(Backend::getApplicationId(), "appA");
  EXPECT_EQ(Backend::getClientKey(), "keyA");
  // The application id is stored as plain text.
  EXPECT_EQ(read(privateDir() + "/applicationId"), "appA");
  // The installation id is created on first request and written to disk; a second call returns the
  // same value.
  std::string id = U::installationId();
  EXPECT_EQ(read(privateDir() + "/installationId"), id);
  EXPECT_EQ(U::installationId(), id);
  // A first configuration, with no earlier application id on disk, does not trigger a cache clear.
  EXPECT_EQ(cacheClears_, 0);

  if (SupportsUserAttributes(home_.path())) {
    char value[4] = {};
    // Where user attributes work, the private directory carries the backup attribute as the single
    // byte 1, and skipBackupOnPath reports true for it.
    ASSERT_EQ(::getxattr(privateDir().c_str(), "user.com.apple.MobileBackup", value, sizeof value),
              1);
    EXPECT_EQ(value[0], 1);
    EXPECT_TRUE(U::skipBackupOnPath(privateDir()));
  } else {
    EXPECT_FALSE(U::skipBackupOnPath(privateDir()));
  }
  // A path that does not exist reports false.
  EXPECT_FALSE(U::skipBackupOnPath(home_.file("no/such/file")));
}

TEST_F(ConfigurationTest, InstallationIdPersistsAcrossLaunchesUntilCleared) {
  Backend::setApplicationId("appA", "keyA");
  std::string id = U::installationId();
  U::clearCachedInstallationId();  // as a new process would start
  EXPECT_EQ(U::installationId(), id);
  // Clearing deletes the file as well as the cached value, so the next request makes a new id.
  U::clearInstallationId();
  EXPECT_FALSE(fs::exists(privateDir() + "/installationId"));
  std::string next = U::installationId();
  EXPECT_NE(next, id);
  EXPECT_EQ(read(privateDir() + "/installationId"), next);
  // A stored id is read as it stands.
  U::clearCachedInstallationId();
  // The stored text is returned as it stands, even though it is not in UUID form.
  home_.write("data/Library/Private Documents/Backend/installationId", "stored-id");
  EXPECT_EQ(U::installationId(), "stored-id");
}

TEST_F(ConfigurationTest, AnotherApplicationIdWipesTheCachesAndDirectories) {
  Backend::setApplicationId("appA", "keyA");
  std::string id = U::installationId();
  home_.write("data/Library/Private Documents/Backend/currentUser", "{}");
  home_.write("documents/Backend/legacy", "old");

  // Only a change of application id wipes state; a new client key for the same id is simply
  // stored.
  Backend::setApplicationId("appA", "keyA2");  // same application: nothing is wiped
  EXPECT_EQ(cacheClears_, 0);
  EXPECT_TRUE(fs::exists(privateDir() + "/currentUser"));
  EXPECT_EQ(Backend::getClientKey(), "keyA2");

  // The new id triggers one cache clear and removes both the private data files and the whole
  // deprecated directory. It also rewrites applicationId and forces a new installation id.
  Backend::setApplicationId("appB", "keyB");
  EXPECT_EQ(cacheClears_, 1);
  EXPECT_FALSE(fs::exists(privateDir() + "/currentUser"));
  EXPECT_FALSE(fs::exists(deprecatedDir()));
  EXPECT_EQ(read(privateDir() + "/applicationId"), "appB");
  EXPECT_NE(U::installationId(), id);
}

TEST_F(ConfigurationTest, DataFilesMoveOutOfTheDeprecatedDirectory) {
  Backend::setApplicationId("appA", "keyA");
  home_.write("documents/Backend/currentUser", "user");
  home_.write("documents/Backend/other", "x");

  // An existing file in the deprecated directory is moved into the private one before the private
  // path is returned.
  std::string path = U::dataFilePath("currentUser");
  EXPECT_EQ(path, privateDir() + "/currentUser");
  EXPECT_EQ(read(path), "user");
  EXPECT_FALSE(fs::exists(deprecatedDir() + "/currentUser"));
  EXPECT_TRUE(fs::exists(deprecatedDir()));  // still holds "other"

  // Moving the last remaining file leaves the deprecated directory empty, and it is then removed.
  U::dataFilePath("other");
  EXPECT_FALSE(fs::exists(deprecatedDir()));  // gone once empty
  // A name in neither place is simply the private path.
  EXPECT_EQ(U::dataFilePath("nothing"), privateDir() + "/nothing");
  // Asking for a path never creates the file.
  EXPECT_FALSE(fs::exists(privateDir() + "/nothing"));
}

TEST_F(ConfigurationTest, DeprecatedDirectoryIsRemovedOnlyWhenEmpty) {
  fs::create_directories(deprecatedDir());
  // The path is returned even though an empty directory at that path is deleted by the same call.
  EXPECT_EQ(U::backendDeprecatedDir(), deprecatedDir());
  EXPECT_FALSE(fs::exists(deprecatedDir()));
  home_.write("documents/Backend/keep", "x");
  // A directory that still has contents is left in place.
  U::backendDeprecatedDir();
  EXPECT_TRUE(fs::exists(deprecatedDir() + "/keep"));
}

TEST_F(ConfigurationTest, CacheDirectoriesAreCreatedWithStandardPaths) {
  EXPECT_EQ(U::cacheDir("queries"), home_.file("cache/Backend/queries"));
  EXPECT_TRUE(fs::is_directory(home_.file("cache/Backend/queries")));
  // Relative segments and a trailing slash are normalised away before the directory is created.
  EXPECT_EQ(U::cacheDir("a/../files/"), home_.file("cache/Backend/files"));
  EXPECT_TRUE(fs::is_directory(home_.file("cache/Backend/files")));
}

TEST_F(ConfigurationTest, DeleteDirectoryContents) {
  home_.write("victim/a", "1");
  home_.write("victim/sub/b", "2");
  LogCapture log;
  // Contents are removed recursively, but the directory itself stays, and nothing is logged.
  U::deleteDirectoryContents(home_.file("victim"));
  EXPECT_TRUE(fs::is_directory(home_.file("victim")));
  EXPECT_TRUE(fs::is_empty(home_.file("victim")));
  EXPECT_TRUE(log.lines().empty());

  // A missing directory is not reported to the caller; it logs exactly one line naming the path.
  U::deleteDirectoryContents(home_.file("missing"));
  std::vector<std::string> expected = {"Failed to list directory " + home_.file("missing")};
  EXPECT_EQ(log.lines(), expected);
}

TEST_F(ConfigurationTest, ConfigurationStartsThePersistentCommandQueueInTheBackground) {
  std::promise<std::thread::id> started;
  // The starter runs on another thread after configuration, and the promise carries that thread's
  // id back.
  Backend::setPersistentCommandQueueStarter(
      [&started] { started.set_value(std::this_thread::get_id()); });
  Backend::setApplicationId("appA", "keyA");
  // The starter is cleared so that later configurations do not call a lambda that refers to this
  // local promise.
  Backend::setPersistentCommandQueueStarter(nullptr);
  auto future = started.get_future();
  // The bounded wait makes a starter that never runs fail the test instead of hanging it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(future.get() != std::this_thread::get_id());
}

TEST(DigestTest, MD5KnownAnswers) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // calculateMD5 returns lower-case hex text, and the empty input is covered too.
  for (const Case& c : cases) EXPECT_EQ(U::calculateMD5(c.text), c.digest) << c.text;
}

TEST(DigestTest, HMACSHA1KnownAnswer) {
  // The MAC comes back as raw bytes and is compared through its base64 text.
  BKBytes mac = U::calculateHMACSHA1("Jefe", "what do ya want for nothing?");
  EXPECT_EQ(U::base64EncodedString(mac), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
}

TEST(IdentifierTest, UUIDsAreRandomUpperCaseCanonicalText) {
  // The fixed 4 and the 8/9/A/B position are the version and variant digits of a random UUID.
  std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  std::string first = U::createUUID();
  std::string second = U::createUUID();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
}

// Random bytes are drawn ahead; a child process must not hand out the ones
// its parent goes on to use.
TEST(IdentifierTest, AForkedChildMakesUUIDsOfItsOwn) {
  // Drawing before the fork leaves buffered random bytes in the parent, which the child inherits.
  U::createUUID();  // the parent has bytes in hand before the fork
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child writes its first UUID to the pipe and leaves with _exit, skipping the test
  // framework's exit handling in the copied process.
  if (child == 0) {
    std::string uuid = U::createUUID();
    ssize_t written = write(fds[1], uuid.data(), uuid.size());
    _exit(written == static_cast<ssize_t>(uuid.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string fromChild(36, '\0');
  ssize_t got = read(fds[0], fromChild.data(), fromChild.size());
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, 36);
  // The parent's next UUID would match the child's if the child had handed out the inherited
  // buffered bytes.
  EXPECT_NE(U::createUUID(), fromChild);
}

TEST(ErrorTest, ErrorWithCodeBuildsTheResultAndLogsOneLine) {
  LogCapture log;
  // errorWithCode always logs one line giving the message and code. userInfo holds code and error,
  // and without a temporary key the error is not temporary.
  BKError error = U::errorWithCode(100, "x");
  EXPECT_EQ(error.domain, "Backend");
  EXPECT_EQ(error.code, 100);
  EXPECT_EQ(BKValue(std::make_shared<BKMap>(error.userInfo)),
            BKValue::makeMap({{"code", 100}, {"error", "x"}}));
  EXPECT_EQ(error.message(), "x");
  EXPECT_FALSE(error.isTemporary());
  std::vector<std::string> expected = {"Error: x (Code: 100, Version: 1.2.19)"};
  EXPECT_EQ(log.lines(), expected);
}

TEST(ErrorTest, ErrorFromResult) {
  struct Case {
    BKValue result;
    bool shouldLog;
    long code;
    const char* line;  // nullptr: nothing logged
  } cases[] = {
      {BKValue::makeMap({{"code", 101}, {"error", "not found"}, {"temporary", true}}), true, 101,
       "Error: not found (Code: 101, Version: 1.2.19)"},
      {BKValue::makeMap({{"error", "no code"}}), true, 0,
       "Error: no code (Code: 0, Version: 1.2.19)"},
      {BKValue::makeMap(), true, 0, "Error: (null) (Code: 0, Version: 1.2.19)"},
      {BKValue(), true, 0, "Error: (null) (Code: 0, Version: 1.2.19)"},
      {BKValue::makeMap({{"code", 120}, {"error", "cache miss"}}), false, 120, nullptr},
      {BKValue::makeMap({{"code", "141"}, {"error", 7}}), true, 141,
       "Error: 7 (Code: 141, Version: 1.2.19)"},
      {BKValue::makeMap({{"code", BKValue::makeList()}}), false, 0, nullptr},
  };
  // Codes come from numbers or numeric strings, and anything else gives 0. The message may be any
  // value, printed as (null) when absent, and nothing is logged when shouldLog is false.
  for (const Case& c : cases) {
    LogCapture log;
    BKError error = U::errorFromResult(c.result, c.shouldLog);
    EXPECT_EQ(error.domain, "Backend");
    EXPECT_EQ(error.code, c.code);
    // For a map result, userInfo is the whole map; a non-map result leaves userInfo empty.
    if (c.result.isMap()) {
      EXPECT_EQ(BKValue(std::make_shared<BKMap>(error.userInfo)), c.result);
    } else {
      EXPECT_TRUE(error.userInfo.empty());
    }
    std::vector<std::string> expected;
    if (c.line) expected.push_back(c.line);
    EXPECT_EQ(log.lines(), expected);
  }
  // isTemporary reads the temporary key of the result.
  EXPECT_TRUE(U::errorFromResult(BKValue::makeMap({{"temporary", true}}), false).isTemporary());
}

TEST(ReachabilityTest, NetworkAvailabilityFromFlags) {
  constexpr std::uint32_t kRequired = kBKReachabilityConnectionRequired;
  constexpr std::uint32_t kIntervention = kBKReachabilityInterventionRequired;
  constexpr std::uint32_t kOnDemand = kBKReachabilityConnectionOnDemand;
  constexpr std::uint32_t kOnTraffic = kBKReachabilityConnectionOnTraffic;
  constexpr std::uint32_t kWWAN = kBKReachabilityIsWWAN;
  struct Case {
    std::uint32_t flags;
    bool available;
  } cases[] = {
      {0, true},
      {kBKReachabilityReachable, true},
      {kRequired, false},
      {kRequired | kBKReachabilityReachable, false},
      {kRequired | kWWAN, true},
      {kOnDemand | kRequired, true},
      {kOnTraffic | kRequired, true},
      {kOnDemand | kRequired | kIntervention, false},
      {kOnTraffic | kRequired | kIntervention, false},
      {kOnTraffic | kRequired | kIntervention | kWWAN, true},
      {kIntervention, true},
  };
  // Only connection-required makes the network unavailable, and only when it lacks both an
  // on-demand or on-traffic option without intervention and the WWAN bit. The reachable bit alone
  // changes nothing: flags 0 count as available.
  for (const Case& c : cases) EXPECT_EQ(U::isNetworkAvailable(c.flags), c.available) << c.flags;
}

TEST(ReachabilityTest, BackendReachabilityReadsTheServerHostsFlags) {
  auto fake = std::make_shared<FakeReachability>();
  // The fake replaces the real reachability source, and each isBackendReachable call queries it
  // once.
  U::setNetworkReachability(fake);
  fake->setFlags(0);
  EXPECT_TRUE(U::isBackendReachable());
  fake->setFlags(kBKReachabilityConnectionRequired);
  EXPECT_FALSE(U::isBackendReachable());
  // Flags that cannot be read count as unreachable.
  fake->setUnreadable();
  EXPECT_FALSE(U::isBackendReachable());
  EXPECT_EQ(fake->queryCount(), 3);
  // The real reachability source is restored for later tests.
  U::setNetworkReachability(nullptr);
}

TEST(HTTPClientTest, SharedClientFollowsTheBackendServer) {
  U::setBackendServer("http://127.0.0.1:8123");
  auto client = U::httpClient();
  ASSERT_TRUE(client);
  // The client's base URL is the server plus /2/, and it encodes parameters as JSON.
  EXPECT_EQ(client->baseURL().absoluteString(), "http://127.0.0.1:8123/2/");
  EXPECT_EQ(client->parameterEncoding(), kBKNetJSONParameterEncoding);
  U::setBackendServer("http://127.0.0.1:8123");  // the same base URL keeps the client
  // Setting the same server keeps the same client instance; a different server replaces it.
  EXPECT_EQ(U::httpClient(), client);
  U::setBackendServer("http://127.0.0.1:8124");
  EXPECT_NE(U::httpClient(), client);
  EXPECT_EQ(U::httpClient()->baseURL().absoluteString(), "http://127.0.0.1:8124/2/");
  try {
    // Text that is not a server URL throws, and the rejected text appears in the message.
    U::setBackendServer("not a server");
    ADD_FAILURE();
  } catch (const BKInvalidArgumentException& e) {
    EXPECT_STREQ(e.what(), "Invalid backend server: not a server");
  }
  // The default server is restored for later tests, and the shared activity indicator manager is
  // expected to be enabled.
  U::setBackendServer(kBKDefaultServer);
  EXPECT_EQ(U::httpClient()->baseURL().absoluteString(), std::string(kBKDefaultServer) + "/2/");
  EXPECT_TRUE(BKNetActivityIndicatorManager::sharedManager().isEnabled());
}

TEST(BackendFlagsTest, MessageFlagsAreStored) {
  // Each getter returns what its setter last stored, and the test ends with both flags enabled.
  Backend::offlineMessagesEnabled(false);
  Backend::errorMessagesEnabled(false);
  EXPECT_FALSE(Backend::areOfflineMessagesEnabled());
  EXPECT_FALSE(Backend::areErrorMessagesEnabled());
  Backend::offlineMessagesEnabled(true);
  Backend::errorMessagesEnabled(true);
  EXPECT_TRUE(Backend::areOfflineMessagesEnabled());
  EXPECT_TRUE(Backend::areErrorMessagesEnabled());
}

}  // namespace
}  // namespace humvolt
