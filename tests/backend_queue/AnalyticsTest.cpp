/*
 * Checks what BKAnalytics queues for app-open and custom events, and the exceptions it raises on
 * bad arguments. The fixture points HUMVOLT_HOME at a temporary directory, installs a reachability
 * that answers nothing, sets a refused server URL and takes the default command cache; the
 * destructor clears and pauses that queue and restores the reachability and the queue starter.
 * Each test calls a tracking function, then onlyQueued, which waits for the pending write, reads
 * the single stored file as JSON and clears the queue for the next call.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "backend/BKAnalytics.hpp"
#include "backend/internal/BKCommandCache.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "platform/linux/PosixFile.hpp"
#include "platform/services/NetworkReachability.hpp"
#include "tests/backend_runners/RunnerTestSupport.hpp"

namespace humvolt {
namespace {

namespace fs = std::filesystem;

// Answers every lookup with no flags.
class UnreadableReachability final : public NetworkReachability {
 public:
  std::optional<std::uint32_t> flagsForAddress(const std::string&) override { return std::nullopt; }
  std::optional<std::uint32_t> flagsForHostName(const std::string&) override {
    return std::nullopt;
  }
};

// Events land in the shared queue of the test's home, which cannot reach its
// server, so each test reads back the one command it queued.
class AnalyticsTest : public testing::Test {
 protected:
  AnalyticsTest() {
    ::setenv("HUMVOLT_HOME", home_.path().c_str(), 1);
    BKInternalUtils::setNetworkReachability(std::make_shared<UnreadableReachability>());
    BKInternalUtils::setBackendServer(LoopbackBackend::RefusedServerURL());
    // The queue is made below, in this home, not by a job that may outlive it.
    Backend::setPersistentCommandQueueStarter({});
    Backend::setApplicationId(LoopbackBackend::kApplicationId, LoopbackBackend::kClientKey);
    queue_ = BKCommandCache::defaultInstance();
  }
  ~AnalyticsTest() override {
    queue_->clear();
    queue_->pause();
    BKInternalUtils::setNetworkReachability(nullptr);
    // Puts back a starter that makes the default queue, since the constructor installed an empty
    // one.
    Backend::setPersistentCommandQueueStarter([] { BKCommandCache::defaultInstance(); });
    ::unsetenv("HUMVOLT_HOME");
  }

  // The one queued command's stored form.
  BKValue onlyQueued() {
    // The enqueue writes in the background; without this wait the directory may still be empty.
    queue_->waitForPendingWrites();
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(queue_->cachePath()))
      files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u);
    if (files.size() != 1) return BKValue();
    std::string text;
    EXPECT_EQ(ReadFileContents(files[0].string(), text), 0);
    // Clearing lets a loop or a second call in the same test find exactly one file again.
    queue_->clear();
    return BKInternalUtils::parseJSON(text);
  }

  TempDir home_;
  std::shared_ptr<BKCommandCache> queue_;
};

TEST_F(AnalyticsTest, AppOpenedWithoutANotificationCarriesOnlyTheTimeAndUuid) {
  BKAnalytics::trackAppOpenedWithLaunchOptions(nullptr);
  BKValue stored = onlyQueued();
  EXPECT_EQ(stored.get("operation"), BKValue("client_app_opened"));
  BKValue params = stored.get("params");
  ASSERT_TRUE(params.isMap());
  // Exactly these two keys, in this order, with nothing taken from launch options.
  EXPECT_EQ(params.map()->keys(), (std::vector<std::string>{"at", "uuid"}));
  EXPECT_EQ(params.get("at").get("__type"), BKValue("Date"));
  EXPECT_TRUE(BKInternalUtils::preciseDateFromString(params.get("at").get("iso").string()));
}

TEST_F(AnalyticsTest, AppOpenedFromANotificationCarriesTheDigestOfItsAlert) {
  struct Case {
    const char* what;
    BKValue alert;
    std::string digestOf;
  };
  // The digest input flattens the alert: map keys sorted, list items run together, numbers as
  // text; {b: z, a: [x, y]} gives a, x, y, b, z, that is "axybz".
  const std::vector<Case> cases = {
      {"string alert", BKValue("hi"), "hi"},
      {"dictionary alert, keys sorted, lists run together",
       BKValue::makeMap({{"b", "z"}, {"a", BKValue::makeList({"x", "y"})}}), "axybz"},
      {"number inside", BKValue::makeMap({{"n", 3}}), "n3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto options = std::make_shared<BKMap>();
    options->set(BKAnalytics::kLaunchOptionsRemoteNotificationKey,
                 BKValue::makeMap({{"aps", BKValue::makeMap({{"alert", c.alert}})}}));
    BKAnalytics::trackAppOpenedWithLaunchOptions(options);
    BKValue params = onlyQueued().get("params");
    EXPECT_EQ(params.get("push_hash"), BKValue(BKInternalUtils::calculateMD5(c.digestOf)));
  }
  // An empty value digests like the empty string.
  EXPECT_EQ(BKAnalytics::generateDigestFromPayload(BKValue()), BKInternalUtils::calculateMD5(""));
}

TEST_F(AnalyticsTest, CustomEventsCarryTheirNameAndDimensions) {
  BKAnalytics::trackEventDimensions("search", BKValue::makeMap({{"kind", "wire"}}));
  BKValue stored = onlyQueued();
  EXPECT_EQ(stored.get("operation"), BKValue("client_events"));
  EXPECT_EQ(stored.get("params").get("name"), BKValue("search"));
  EXPECT_EQ(stored.get("params").get("dimensions"), BKValue::makeMap({{"kind", "wire"}}));

  BKAnalytics::trackEvent("plain");
  // Without dimensions the params carry no dimensions key at all.
  EXPECT_FALSE(onlyQueued().get("params").map()->contains("dimensions"));
}

TEST_F(AnalyticsTest, BadArgumentsRaiseTheirMessagesAndQueueNothing) {
  struct Case {
    const char* what;
    std::string name;
    BKValue dimensions;
    std::string message;
  };
  const std::string blank = "A name for the custom event must be provided.";
  const std::string dimensions = "trackEvent dimensions expect keys and values of type NSString.";
  // White space and line breaks alone count as no name; any dimension value other than a string,
  // or dimensions that are not a map, give the second message.
  const std::vector<Case> cases = {
      {"empty name", "", BKValue(), blank},
      {"white space and line breaks", " \t\n\r ", BKValue(), blank},
      {"number value", "e", BKValue::makeMap({{"k", 1}}), dimensions},
      {"list value", "e", BKValue::makeMap({{"k", BKValue::makeList({"a"})}}), dimensions},
      {"dimensions not a map", "e", BKValue("k"), dimensions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      BKAnalytics::trackEventDimensions(c.name, c.dimensions);
      // Reached only when no exception was raised; an exception of another type escapes the catch
      // and fails the test.
      ADD_FAILURE() << "no exception";
    } catch (const BKInvalidArgumentException& exception) {
      EXPECT_EQ(std::string(exception.what()), c.message);
    }
  }
  // After all the rejected calls, nothing may have reached the queue.
  queue_->waitForPendingWrites();
  EXPECT_EQ(queue_->pendingCount(), 0);
}

}  // namespace
}  // namespace humvolt
