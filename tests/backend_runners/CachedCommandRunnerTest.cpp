/*
 * Tests BKCachedCommandRunner against the loopback backend fixture for each cache policy: which
 * sources it tries (cache, network or both), whether good replies are written to the main
 * key-value cache, and what error results. The tests seed and read cache entries directly through
 * BKKeyValueCache::mainCache() under command->cacheKey(). They make entries stale by replacing the
 * cache clock. Cache failures carry code 120 with the message "cache miss" or "the cache contains
 * corrupted json". Most tests also count server requests to prove when a policy made no network
 * traffic.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "backend/BKFile.hpp"
#include "backend/internal/BKCachedCommandRunner.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "platform/dispatch/BlockOperation.hpp"
#include "tests/backend_runners/RunnerTestSupport.hpp"
#include "tests/support/LogCapture.hpp"

namespace humvolt {
namespace {

using Reply = LoopbackBackend::Reply;

// Max age so large that no entry counts as stale unless the cache clock is moved.
constexpr double kForever = 1e12;
const std::string kCachedReply = R"({"result":[{"name":"cached"}]})";
const std::string kFreshReply = R"({"result":[{"name":"fresh"}]})";

class CachedCommandRunnerTest : public RunnerTest {
 protected:
  // Puts a reply for `command`'s request into the main cache.
  void cacheReply(const std::shared_ptr<BKCommand>& command, const std::string& text) {
    BKKeyValueCache::mainCache()->setObject(text, command->cacheKey());
  }
  // Reads with kForever, so this only asks whether anything is stored, not whether it is fresh.
  std::optional<std::string> cachedReply(const std::shared_ptr<BKCommand>& command) {
    return BKKeyValueCache::mainCache()->objectForKey(command->cacheKey(), kForever);
  }
  // A timeout records a failure but still returns the task so the caller can inspect it.
  BKTaskPtr run(const std::shared_ptr<BKCommand>& command, int policy, double maxAge = kForever) {
    BKTaskPtr task = BKCachedCommandRunner::runCommandAsync(command, policy, maxAge);
    EXPECT_TRUE(AwaitTask(task));
    return task;
  }
  // Returns "" for an error, a non-list or empty result, or a non-string name, so each test can
  // compare a single string.
  static std::string NameIn(const BKTaskPtr& task) {
    auto result = ResultOf(task);
    if (!result || !result->result().isList() || result->result().list()->empty()) return "";
    const BKValue name = (*result->result().list())[0].get("name");
    return name.isString() ? name.string() : "";
  }
  static void ExpectCacheError(const BKTaskPtr& task, const std::string& message) {
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code, 120);
    EXPECT_EQ(task->error()->message(), message);
  }
};

TEST_F(CachedCommandRunnerTest, IgnoreCacheNeitherReadsNorWritesTheCache) {
  auto command = FindCommand();
  server_.enqueueReply("find", Reply::Result(R"([{"name":"fresh"}])"));
  BKTaskPtr task = run(command, kBKCachePolicyIgnoreCache);
  EXPECT_EQ(NameIn(task), "fresh");
  // IgnoreCache writes nothing even after a successful reply.
  EXPECT_EQ(cachedReply(command), std::nullopt);

  cacheReply(command, kCachedReply);
  // The seeded entry is not consulted: the server's error 101 reaches the caller unchanged.
  server_.enqueueReply("find", Reply::Error(101, "gone"));
  task = run(command, kBKCachePolicyIgnoreCache);
  ASSERT_TRUE(task->error());
  EXPECT_EQ(task->error()->code, 101);
}

TEST_F(CachedCommandRunnerTest, NetworkOnlyStoresTheReplyAndCacheOnlyReturnsItWithoutTraffic) {
  // The 503 is retried, so this one run makes two find requests.
  server_.enqueueReply("find", Reply::Status(503));  // retried
  server_.enqueueReply("find", Reply::Result(R"([{"name":"fresh"}])"));
  BKTaskPtr task = run(FindCommand(), kBKCachePolicyNetworkOnly);
  EXPECT_EQ(NameIn(task), "fresh");
  EXPECT_EQ(server_.requestCount("find"), 2u);

  // An identical query (a new command, so a new "uuid") reads it back.
  auto again = FindCommand();
  EXPECT_EQ(cachedReply(again), kFreshReply);
  task = run(again, kBKCachePolicyCacheOnly);
  EXPECT_EQ(NameIn(task), "fresh");
  EXPECT_EQ(ResultOf(task)->resultString(), kFreshReply);
  // The unchanged count proves CacheOnly sent nothing.
  EXPECT_EQ(server_.requestCount("find"), 2u);
}

TEST_F(CachedCommandRunnerTest, NetworkOnlyLeavesTheCacheAloneOnFailure) {
  auto command = FindCommand();
  cacheReply(command, kCachedReply);
  server_.enqueueReply("find", Reply::Error(101, "gone"));
  BKTaskPtr task = run(command, kBKCachePolicyNetworkOnly);
  ASSERT_TRUE(task->error());
  EXPECT_EQ(task->error()->code, 101);
  // The older entry survives the failed request.
  EXPECT_EQ(cachedReply(command), kCachedReply);
}

TEST_F(CachedCommandRunnerTest, CacheOnlyMissesWithoutLoggingWhenNothingFreshIsCached) {
  auto command = FindCommand();
  {
    LogCapture log;
    ExpectCacheError(run(command, kBKCachePolicyCacheOnly), "cache miss");
    // A plain miss logs nothing, unlike the corrupted-entry case below.
    EXPECT_TRUE(log.lines().empty());
  }

  // Too old for the maximum age: also a miss.
  cacheReply(command, kCachedReply);
  auto cache = BKKeyValueCache::mainCache();
  // The clock runs 100 seconds ahead, so the entry written just before looks about 100 seconds
  // old: max age 50 misses and 200 hits.
  const std::int64_t later = static_cast<std::int64_t>(std::time(nullptr)) + 100;
  cache->setClock([later] { return later; });
  ExpectCacheError(run(command, kBKCachePolicyCacheOnly, 50), "cache miss");
  EXPECT_EQ(NameIn(run(command, kBKCachePolicyCacheOnly, 200)), "cached");
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(CachedCommandRunnerTest, ACorruptedCacheEntryIsReportedAsSuch) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\"result\": [trunc"},
      {"JSON but not a reply", "[1,2,3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own command so the entries do not share a key.
    auto command = FindCommand(c.what);
    cacheReply(command, c.text);
    LogCapture log;
    ExpectCacheError(run(command, kBKCachePolicyCacheOnly), "the cache contains corrupted json");
    bool logged = false;
    for (const std::string& line : log.lines()) {
      // The exact line may appear anywhere among the captured lines.
      logged |= line == "Error: the cache contains corrupted json (Code: 120, Version: 1.2.19)";
    }
    EXPECT_TRUE(logged);
  }
}

TEST_F(CachedCommandRunnerTest,
       ACachedReplyThatRaisesWhileDecodingGivesThatExceptionWithoutTraffic) {
  auto command = FindCommand();
  // Valid JSON whose GeoPoint has a text latitude, so decoding raises rather than reporting
  // corruption.
  cacheReply(command, R"({"result":{"__type":"GeoPoint","latitude":"north","longitude":1}})");
  // Under both policies the exception is passed through on the task, and CacheElseNetwork does not
  // go on to the network.
  for (int policy : {kBKCachePolicyCacheOnly, kBKCachePolicyCacheElseNetwork}) {
    SCOPED_TRACE(policy);
    BKTaskPtr task = run(command, policy);
    ASSERT_TRUE(task->exception());
    try {
      std::rethrow_exception(task->exception());
    } catch (const BKInvalidArgumentException& exception) {
      EXPECT_EQ(std::string(exception.what()), "invalid latitude type passed: NSString");
    }
  }
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(CachedCommandRunnerTest, CacheElseNetworkGoesToTheNetworkOnlyWhenTheCacheFails) {
  auto command = FindCommand();
  cacheReply(command, kCachedReply);
  EXPECT_EQ(NameIn(run(command, kBKCachePolicyCacheElseNetwork)), "cached");
  EXPECT_EQ(server_.requestCount(), 0u);

  auto other = FindCommand("Other");
  // The 404 is treated as temporary and retried, so two find requests.
  server_.enqueueReply("find", Reply::Status(404));  // temporary: retried
  server_.enqueueReply("find", Reply::Result(R"([{"name":"fresh"}])"));
  EXPECT_EQ(NameIn(run(other, kBKCachePolicyCacheElseNetwork)), "fresh");
  EXPECT_EQ(server_.requestCount("find"), 2u);
  EXPECT_EQ(cachedReply(other), kFreshReply);

  // Corrupted cache text is an error too, so the network answers.
  auto damaged = FindCommand("Damaged");
  cacheReply(damaged, "not json");
  server_.enqueueReply("find", Reply::Result(R"([{"name":"fresh"}])"));
  EXPECT_EQ(NameIn(run(damaged, kBKCachePolicyCacheElseNetwork)), "fresh");
  // The fresh reply replaces the damaged text.
  EXPECT_EQ(cachedReply(damaged), kFreshReply);
}

TEST_F(CachedCommandRunnerTest, NetworkElseCacheFallsBackToTheCacheOnAnyNetworkError) {
  struct Case {
    const char* what;
    std::optional<Reply> reply;  // nothing: the network is down
    bool cached;
    std::string name;  // "" when the outcome is the cache miss
  };
  const std::vector<Case> cases = {
      {"network down, reply cached", std::nullopt, true, "cached"},
      {"network down, nothing cached", std::nullopt, false, ""},
      {"server error reply, reply cached", Reply::Error(101, "object not found"), true, "cached"},
      {"server error reply, nothing cached", Reply::Error(101, "object not found"), false, ""},
      {"HTTP 500, reply cached", Reply::Status(500), true, "cached"},
      {"temporary failure is not retried", Reply::Status(503), true, "cached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh server per case makes request counts start at zero; the refused URL gives a network
    // that is down and receives no requests.
    LoopbackBackend server;
    BKInternalUtils::setBackendServer(c.reply ? server.serverURL()
                                              : LoopbackBackend::RefusedServerURL());
    if (c.reply) server.setDefaultReply("find", *c.reply);
    auto command = FindCommand(c.what);
    if (c.cached) cacheReply(command, kCachedReply);

    BKTaskPtr task = run(command, kBKCachePolicyNetworkElseCache);
    if (c.name.empty()) {
      ExpectCacheError(task, "cache miss");
    } else {
      EXPECT_FALSE(task->error());
      EXPECT_EQ(NameIn(task), c.name);
    }
    // A down network sees no request; any reply served counts exactly once.
    EXPECT_EQ(server.requestCount("find"), c.reply ? 1u : 0u);
  }
}

TEST_F(CachedCommandRunnerTest, NetworkElseCacheStoresAFreshReplyOverTheOldOne) {
  auto command = FindCommand();
  cacheReply(command, kCachedReply);
  server_.enqueueReply("find", Reply::Result(R"([{"name":"fresh"}])"));
  EXPECT_EQ(NameIn(run(command, kBKCachePolicyNetworkElseCache)), "fresh");
  // The fresh reply overwrites the older entry.
  EXPECT_EQ(cachedReply(command), kFreshReply);
}

TEST_F(CachedCommandRunnerTest, NetworkElseCacheHonoursTheMaximumAgeOfTheFallback) {
  auto command = FindCommand();
  cacheReply(command, kCachedReply);
  const std::int64_t later = static_cast<std::int64_t>(std::time(nullptr)) + 100;
  BKKeyValueCache::mainCache()->setClock([later] { return later; });
  // With the network down, the fallback entry (about 100 seconds old) is older than max age 10, so
  // it misses.
  takeNetworkDown();
  ExpectCacheError(run(command, kBKCachePolicyNetworkElseCache, 10), "cache miss");
}

TEST_F(CachedCommandRunnerTest, CacheThenNetworkAndUnknownPoliciesRaise) {
  struct Case {
    int policy;
    std::string message;
  };
  // Policy 5 raises as unimplemented; 7 and -1 are outside the known policies.
  const std::vector<Case> cases = {
      {5, "kBKCachePolicyCacheThenNetwork is not implmented as a runner."},
      {7, "Unrecognized cache policy: 7"},
      {-1, "Unrecognized cache policy: -1"},
  };
  for (const Case& c : cases) {
    // runCommandAsync raises synchronously instead of returning a failed task.
    try {
      BKCachedCommandRunner::runCommandAsync(FindCommand(), c.policy, kForever);
      ADD_FAILURE() << "policy " << c.policy << " did not raise";
    } catch (const BKInternalInconsistencyException& exception) {
      EXPECT_EQ(std::string(exception.what()), c.message);
    }
  }
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(CachedCommandRunnerTest, ACancelledOperationCancelsEveryPolicyBeforeItIsLookedAt) {
  // A token that is already cancelled: the overload that takes it yields cancelled tasks for every
  // policy, even 5 and 7, which otherwise raise.
  auto token = BlockOperation::create([] {});
  token->cancel();
  auto command = FindCommand();
  cacheReply(command, kCachedReply);
  for (int policy : {0, 1, 2, 3, 4, 5, 7}) {
    SCOPED_TRACE(policy);
    BKTaskPtr task = BKCachedCommandRunner::runCommandAsync(command, token, policy, kForever);
    EXPECT_TRUE(task->isCancelled());
  }
  // The cache-only lookup checks the token in the same way.
  EXPECT_TRUE(BKCachedCommandRunner::getCachedResultForCommandAsync(command, token, kForever)
                  ->isCancelled());
  EXPECT_EQ(server_.requestCount(), 0u);
}

// Replies that pass the transport but cannot be read. Each one ends its
// command (never a hang) with an error that says what was wrong, under every
// policy that goes to the network; policy 4 then falls back to the cache.
TEST_F(CachedCommandRunnerTest, EveryUnreadableReplyCompletesItsCommand) {
  struct Case {
    const char* what;
    Reply reply;
    std::string message;
  };
  const std::string json = "application/json";
  const std::vector<Case> cases = {
      {"geo point at latitude 90",
       Reply::Result(R"({"__type":"GeoPoint","latitude":90.0,"longitude":0})"),
       "the reply could not be decoded: latitude out of range (expect [-90.0, 90.0): 90.000000"},
      {"geo point with a text latitude, deep inside",
       Reply::Result(R"([{"at":{"__type":"GeoPoint","latitude":"north","longitude":0}}])"),
       "the reply could not be decoded: invalid latitude type passed: NSString"},
      {"geo point tagged after its members",
       Reply::Result(R"({"longitude":500,"latitude":0,"__type":"GeoPoint"})"),
       "the reply could not be decoded: longitude out of range (expect [-180.0, 180.0): "
       "500.000000"},
      {"not JSON", Reply::NotJSON(), R"(the reply is not JSON: "this is { not JSON")"},
      {"cut short", Reply::Raw(200, json, R"({"result":[1,2)"),
       R"(the reply is not JSON: "{\"result\":[1,2")"},
      {"empty body", Reply::Raw(200, json, ""), R"(the reply is not JSON: "")"},
      {"long binary", Reply::Raw(200, json, std::string(100, '\x01')),
       "the reply is not JSON: \"" +
           [] {
             std::string bytes;
             for (int i = 0; i < 64; ++i) bytes += "\\x01";
             return bytes;
           }() +
           "\"..."},
      {"invalid UTF-8", Reply::Raw(200, json, "{\"result\":\"Z\xFCrich\"}"),
       "the reply is not valid UTF-8 at byte 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.setDefaultReply("find", c.reply);
    for (int policy : {kBKCachePolicyIgnoreCache, kBKCachePolicyNetworkOnly,
                       kBKCachePolicyCacheElseNetwork, kBKCachePolicyNetworkElseCache}) {
      SCOPED_TRACE(policy);
      // The policy goes into the name so every run has its own cache key and no earlier reply can
      // answer it.
      auto command = FindCommand(std::string(c.what) + std::to_string(policy));
      BKTaskPtr task = BKCachedCommandRunner::runCommandAsync(command, policy, kForever);
      // A bounded wait turns a hang into a failure instead of a stalled test.
      ASSERT_TRUE(AwaitTask(task, 10));
      ASSERT_TRUE(task->error());
      // With nothing cached, NetworkElseCache replaces the decode error with the cache miss.
      if (policy == kBKCachePolicyNetworkElseCache) {
        ExpectCacheError(task, "cache miss");
      } else {
        // Unreadable replies carry code 0 and are not marked temporary.
        EXPECT_EQ(task->error()->code, 0);
        EXPECT_EQ(task->error()->message(), c.message);
        EXPECT_FALSE(task->error()->isTemporary());
      }
      // No unreadable reply is ever stored.
      EXPECT_EQ(cachedReply(command), std::nullopt);
    }
    auto cached = FindCommand(std::string(c.what) + " cached");
    cacheReply(cached, kCachedReply);
    // With an entry seeded, NetworkElseCache recovers from the same unreadable reply.
    BKTaskPtr fallback =
        BKCachedCommandRunner::runCommandAsync(cached, kBKCachePolicyNetworkElseCache, kForever);
    ASSERT_TRUE(AwaitTask(fallback, 10));
    EXPECT_EQ(NameIn(fallback), "cached");
  }
}

// Policies that store the reply need the command's cache key; a parameter
// without a cache-key form must raise before the server applies the command.
TEST_F(CachedCommandRunnerTest, StoringPoliciesRaiseForAParameterWithoutACacheKeyBeforeSending) {
  server_.setDefaultReply("find", Reply::Result("[]"));
  // A file goes on the wire in its JSON form but has no cache-key form.
  const BKValue file(BKFile::fileWithName("a.txt", std::optional<std::string>("http://127.0.0.1/a.txt")));
  // First confirms the precondition: this file value has no cache-key form.
  ASSERT_THROW(BKInternalUtils::cacheKeyForObject(file), BKInvalidArgumentException);
  for (int policy : {kBKCachePolicyNetworkOnly, kBKCachePolicyNetworkElseCache}) {
    SCOPED_TRACE(policy);
    auto command = BKCommand::commandWithServerOperation(
        "find", BKValue::makeMap({{"className", "Apps"}, {"icon", file}}), std::nullopt);
    try {
      BKTaskPtr task = BKCachedCommandRunner::runCommandAsync(command, policy, kForever);
      AwaitTask(task);
      ADD_FAILURE() << "did not raise";
    } catch (const BKInvalidArgumentException& exception) {
      // The raise comes from building the cache key, before any request is sent.
      EXPECT_THAT(exception.what(), testing::StartsWith("Couldn't create cache key from "));
    }
  }
  // No policy reached the server.
  EXPECT_EQ(server_.requestCount(), 0u);
}

}  // namespace
}  // namespace humvolt
