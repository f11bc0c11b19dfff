/*
 * Tests query construction in two layers. The first layer checks the find parameters and cache
 * keys that a BKQuery builds from its constraints, with no server involved. The second layer runs
 * queries through the RunnerTest fixture's loopback server, which is seeded with three Apps
 * records. It covers finds, counts, cache policies, the rule that a running query refuses changes,
 * and how errors reach callbacks. Background calls post their blocks to gMainLoop, so each test
 * pumps that loop until the returned task completes before it checks what the blocks recorded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend/BKGeoPoint.hpp"
#include "backend/BKQuery.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "platform/Platform.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "tests/backend_runners/RunnerTestSupport.hpp"
#include "tests/support/PumpedMainLoop.hpp"

namespace humvolt {
namespace {

// The suite's main queue: a run loop the test thread pumps. Installed
// before main(), before any worker thread exists.
const std::shared_ptr<RunLoop> gMainLoop = InstallPumpedMainLoop();

// Blocks posted by background queries run only while this pumps the shared loop; it returns false
// if done is still unmet after the given number of seconds.
bool PumpMainUntil(const std::function<bool()>& done, double seconds = 20) {
  return PumpUntil(*gMainLoop, done, seconds);
}

// Serializes the params the query would send, so a test can compare them as one JSON string whose
// key order is fixed.
std::string Params(const BKQuery& query) {
  return BKInternalUtils::serializeToJSON(query.constructFindParams());
}

// Turns both outcomes into one string: the message of any thrown std::exception, or a fixed marker
// when run returns normally.
std::string MessageOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

using QueryPtr = std::shared_ptr<BKQuery>;
// Every query built here targets the same class, so the expected JSON always ends with
// "classname":"Apps".
QueryPtr Apps() { return BKQuery::queryWithClassName("Apps"); }

TEST(QueryParamsTest, ConstraintsBecomeTheFindParameters) {
  auto point = [](double lat, double lon) { return BKGeoPoint::geoPointWithLatitude(lat, lon); };
  // Each case either builds constraints, in which case the params JSON is compared, or throws
  // while building, in which case the exception's message is compared.
  struct Case {
    std::string name;
    std::function<void(BKQuery&)> build;
    std::string expected;  // params JSON, or the exception's message
  };
  const std::vector<Case> cases = {
      {"plain", [](BKQuery&) {}, R"({"classname":"Apps"})"},
      {"equality replaces conditions",
       [](BKQuery& q) {
         // The later whereKeyEqualTo replaces the $gt condition on "a" completely rather than
         // merging with it, which is why only {"a":2} remains.
         q.whereKeyGreaterThan("a", 1);
         q.whereKeyEqualTo("a", 2);
       },
       R"({"data":{"a":2},"classname":"Apps"})"},
      {"conditions combine on one key",
       [](BKQuery& q) {
         // Operator conditions on one key accumulate into one object, for example
         // {"$gt":1,"$lte":9}.
         q.whereKeyGreaterThan("a", 1);
         q.whereKeyLessThanOrEqualTo("a", 9);
         // A null BKValue is sent as a JSON null inside $ne.
         q.whereKeyNotEqualTo("b", BKValue());
       },
       R"({"data":{"a":{"$gt":1,"$lte":9},"b":{"$ne":null}},"classname":"Apps"})"},
      {"order, paging, include, fields, trace",
       [](BKQuery& q) {
         // orderByAscending starts the order list and addDescendingOrder appends a "-" prefixed
         // key, giving "a,-b".
         q.orderByAscending("a");
         q.addDescendingOrder("b");
         // A limit of 0 is still sent. Limit, skip and trace are serialized as strings ("0", "5",
         // "1"), not as numbers.
         q.setLimit(0);
         q.setSkip(5);
         q.includeKey("maker");
         q.includeKey("maker.owner");
         // Selected keys become a comma-joined "fields" string in the order they were given.
         q.selectKeys({"name", "icon"});
         q.setTrace(true);
       },
       R"({"order":"a,-b","limit":"0","skip":"5","include":"maker,maker.owner","fields":"name,icon","trace":"1","classname":"Apps"})"},
      {"descending first", [](BKQuery& q) { q.addDescendingOrder("b"); },
       R"({"order":"-b","classname":"Apps"})"},
      {"lists and existence",
       [](BKQuery& q) {
         q.whereKeyContainedIn("a", {1, 2});
         q.whereKeyNotContainedIn("b", {"x"});
         q.whereKeyContainsAllObjectsInArray("c", {3});
         q.whereKeyExists("d");
         q.whereKeyDoesNotExist("e");
       },
       R"({"data":{"a":{"$in":[1,2]},"b":{"$nin":["x"]},"c":{"$all":[3]},"d":{"$exists":true},"e":{"$exists":false}},"classname":"Apps"})"},
      {"geo",
       [&](BKQuery& q) {
         // The expected JSON shows 6371 kilometres sent as a $maxDistance of 1.0 next to the
         // $nearSphere point.
         q.whereKeyNearGeoPointWithinKilometers("p", point(1, 2), 6371);
         q.whereKeyWithinGeoBoxFromSouthwest("box", point(0, 0), point(1, 1));
       },
       R"({"data":{"p":{"$nearSphere":{"__type":"GeoPoint","latitude":1.0,"longitude":2.0},"$maxDistance":1.0},"box":{"$within":{"$box":[{"__type":"GeoPoint","latitude":0.0,"longitude":0.0},{"__type":"GeoPoint","latitude":1.0,"longitude":1.0}]}}},"classname":"Apps"})"},
      {"regular expressions",
       [](BKQuery& q) {
         // Literal text is wrapped in \Q...\E, so the "." in "x.y" matches only a dot. The prefix
         // adds ^ and the suffix adds $.
         q.whereKeyHasPrefix("a", "x.y");
         q.whereKeyHasSuffix("b", "z");
         // A literal \E inside the text would end the quoting early, so the text is split around
         // it and the \E is sent escaped between two quoted pieces.
         q.whereKeyContainsString("c", "p\\Eq");
         q.whereKeyMatchesRegex("d", "^a", "i");
         // An empty options string leaves out $options entirely.
         q.whereKeyMatchesRegex("e", "b", "");
       },
       R"({"data":{"a":{"$regex":"^\\Qx.y\\E"},"b":{"$regex":"\\Qz\\E$"},"c":{"$regex":"\\Qp\\E\\\\E\\Qq\\E"},"d":{"$regex":"^a","$options":"i"},"e":{"$regex":"b"}},"classname":"Apps"})"},
      {"inner queries",
       [](BKQuery& q) {
         // The inner query is serialized in another shape: "where" instead of "data", and
         // "className" instead of "classname". Its limit still appears, as the string "3".
         auto inner = BKQuery::queryWithClassName("Makers");
         inner->whereKeyEqualTo("country", "NO");
         inner->setLimit(3);
         q.whereKeyMatchesQuery("maker", inner);
         // A query with no constraints serializes to just its className inside $dontSelect.
         q.whereKeyDoesNotMatchKeyInQuery("owner", "name", BKQuery::queryWithClassName("Users"));
       },
       R"({"data":{"maker":{"$inQuery":{"limit":"3","where":{"country":"NO"},"className":"Makers"}},"owner":{"$dontSelect":{"query":{"className":"Users"},"key":"name"}}},"classname":"Apps"})"},
      {"related to",
       [](BKQuery& q) {
         // An object built only from class and id is sent as a Pointer, and $relatedTo sits at the
         // top level of data rather than under a key.
         q.whereRelatedToObject(BKObject::objectWithoutDataWithClassNameObjectId("Makers", "m1"),
                                "apps");
       },
       R"({"data":{"$relatedTo":{"object":{"__type":"Pointer","className":"Makers","objectId":"m1"},"key":"apps"}},"classname":"Apps"})"},
      {"redirect", [](BKQuery& q) { q.redirectClassNameForKey("k"); },
       R"({"redirectClassNameForKey":"k","classname":"Apps"})"},
      {"invalid equality value", [](BKQuery& q) { q.whereKeyEqualTo("a", BKValue::makeList({1})); },
       "Cannot do a comparison query for type: NSArray"},
      {"invalid ordering value",
       [](BKQuery& q) { q.whereKeyLessThan("a", true && false ? 1 : BKValue()); },
       "Cannot do a query that requires ordering for type: NSNull"},
  };
  // Each case gets a fresh query. The build step is followed by a throw carrying the params, so
  // success and failure are both read through MessageOf.
  for (const Case& c : cases) {
    auto query = Apps();
    std::string got = MessageOf([&] {
      c.build(*query);
      throw std::runtime_error(Params(*query));
    });
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// An or query's own constraints and each subquery's data are merged under "data". A subquery
// without constraints contributes {}.
TEST(QueryParamsTest, OrQueriesListTheirSubqueriesDataAndRefusePagedSubqueries) {
  auto a = Apps();
  a->whereKeyEqualTo("a", 1);
  auto b = Apps();
  auto either = BKQuery::orQueryWithSubqueries({a, b});
  either->whereKeyExists("c");
  EXPECT_EQ(Params(*either),
            R"({"data":{"c":{"$exists":true},"$or":[{"a":1},{}]},"classname":"Apps"})");

  // Class mismatch and null subqueries are rejected when the or query is created.
  EXPECT_EQ(MessageOf([] {
              BKQuery::orQueryWithSubqueries({Apps(), BKQuery::queryWithClassName("X")});
            }),
            "All sub queries of an or query should be on the same class");
  EXPECT_EQ(MessageOf([] {
              BKQuery::orQueryWithSubqueries({Apps(), nullptr});
            }),
            "All elements should be BKQuerys");
  // These subquery settings are not rejected when the or query is created. They are rejected only
  // when its params are built, as the loop below shows. Even an empty selectKeys list counts.
  const std::vector<std::pair<std::function<void(BKQuery&)>, std::string>> refused = {
      {[](BKQuery& q) { q.setLimit(1); }, "OR queries do not support sub queries with limits"},
      {[](BKQuery& q) { q.setSkip(1); }, "OR queries do not support sub queries with skip"},
      {[](BKQuery& q) { q.orderByAscending("a"); },
       "OR queries do not support sub queries with order"},
      {[](BKQuery& q) { q.includeKey("a"); },
       "OR queries do not support sub-queries with includes"},
      {[](BKQuery& q) { q.selectKeys({}); },
       "OR queries do not support sub-queries with selectKeys"},
  };
  for (const auto& [change, message] : refused) {
    auto sub = Apps();
    change(*sub);
    auto query = BKQuery::orQueryWithSubqueries({sub});
    EXPECT_EQ(MessageOf([&] { query->constructFindParams(); }), message);
  }
}

// The cache key depends on the set of constraints, not the order they were added in, but it does
// include paging properties such as limit.
TEST(QueryParamsTest, SameConstraintsGiveTheSameCacheKey) {
  auto a = Apps();
  a->whereKeyEqualTo("x", 1);
  a->whereKeyEqualTo("y", 2);
  auto b = Apps();
  b->whereKeyEqualTo("y", 2);
  b->whereKeyEqualTo("x", 1);
  EXPECT_EQ(a->findCommand()->cacheKey(), b->findCommand()->cacheKey());
  b->setLimit(4);
  EXPECT_NE(a->findCommand()->cacheKey(), b->findCommand()->cacheKey());
}

// A subclass that reports the same backend class name, used to check that results come back as
// that subclass.
class App : public BKObject {
 public:
  static std::string backendClassName() { return "Apps"; }
  App() : BKObject(backendClassName()) {}
};

class QueryTest : public RunnerTest {
 protected:
  QueryTest() {
    // Seeds the server's store. Only a1 has tags, a date, a pointer and a createdAt, so a1 carries
    // the type checks. The three ranks (2, 1, 3) give a distinct order.
    server_.objectStore().put("Apps", R"([
      {"objectId":"a1","name":"Lamp","rank":2,"tags":["x"],"createdAt":"2024-01-01T00:00:00.000Z",
       "when":{"__type":"Date","iso":"2024-02-02T00:00:00.000Z"},
       "maker":{"__type":"Pointer","className":"Makers","objectId":"m1"}},
      {"objectId":"a2","name":"Torch","rank":1},
      {"objectId":"a3","name":"Radar","rank":3}])");
  }
  // Reads "name" from each result in result order.
  static std::vector<std::string> Names(const BKQuery::ObjectList& objects) {
    std::vector<std::string> names;
    for (const auto& object : objects) names.push_back(object->objectForKey("name").string());
    return names;
  }
};

TEST_F(QueryTest, FindCountGetFirstAndGetByIdThroughTheServer) {
  auto query = Apps();
  // Descending rank over 2, 1 and 3 gives Radar, Lamp, Torch, so Lamp, the record a1, is at index
  // 1.
  query->orderByDescending("rank");
  std::optional<BKError> error;
  auto objects = query->findObjects(&error);
  ASSERT_FALSE(error) << error->message();
  EXPECT_EQ(Names(objects), (std::vector<std::string>{"Radar", "Lamp", "Torch"}));
  const auto& lamp = objects[1];
  EXPECT_EQ(lamp->objectId(), "a1");
  EXPECT_TRUE(lamp->isDataAvailable());
  EXPECT_TRUE(lamp->objectForKey("absent").isNull());
  EXPECT_TRUE(lamp->objectForKey("when").isDate());
  EXPECT_EQ(lamp->objectForKey("maker").object()->objectId(), "m1");
  EXPECT_FALSE(lamp->isDirty());

  auto sent = server_.requests().back().params();
  EXPECT_EQ(sent.get("classname"), BKValue("Apps"));
  // A query with no limit set sends no "limit" parameter at all.
  EXPECT_TRUE(sent.get("limit").isNull());

  auto tagged = Apps();
  tagged->whereKeyEqualTo("tags", "x");
  EXPECT_EQ(tagged->countObjects(), 1);
  auto first = Apps();
  // Rank above 1 leaves Lamp (2) and Radar (3). Ascending order puts Lamp first, so the first
  // object is a1.
  first->whereKeyGreaterThan("rank", 1);
  first->orderByAscending("rank");
  EXPECT_EQ(first->getFirstObject()->objectId(), "a1");
  // getFirstObject sends a limit of "1", as a string.
  EXPECT_EQ(server_.requests().back().params().get("limit"), BKValue("1"));

  auto none = Apps();
  none->whereKeyEqualTo("name", "nothing");
  // An empty result is reported as error 101 rather than as a null with no error, while
  // countObjects on the same query just returns 0.
  EXPECT_FALSE(none->getFirstObject(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 101);
  EXPECT_EQ(error->message(), "no results matched the query");
  EXPECT_EQ(none->countObjects(), 0);

  EXPECT_EQ(Apps()->getObjectWithId("a2")->objectForKey("name"), BKValue("Torch"));
  size_t before = server_.requestCount();
  // A missing id returns null before any request is made, which the unchanged request count
  // confirms.
  EXPECT_FALSE(Apps()->getObjectWithId(std::nullopt));
  EXPECT_EQ(server_.requestCount(), before);
  EXPECT_FALSE(BKQuery::getObjectOfClass("Apps", "zz", &error));
  EXPECT_EQ(error->code, 101);

  // Without an order, results come back in store order. Lamp is first, and keys that were not
  // selected are reported as unavailable rather than as null values.
  auto selected = Apps();
  selected->selectKeys({"name"});
  auto partial = selected->findObjects();
  ASSERT_EQ(partial.size(), 3u);
  EXPECT_EQ(partial[0]->objectForKey("name"), BKValue("Lamp"));
  EXPECT_FALSE(partial[0]->isDataAvailableForKey("rank"));
}

TEST_F(QueryTest, ResultsAreOfTheRegisteredSubclass) {
  // Registration affects every later query, so the test unregisters the subclass at its end.
  BKObject::registerSubclass<App>();
  auto objects = BKQuery::queryForSubclass<App>()->findObjects();
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_TRUE(std::dynamic_pointer_cast<App>(objects[0]));
  BKObject::unregisterSubclass<App>();
}

// Two queries with the same constraints share a cache key, so the second can read the reply the
// first stored.
TEST_F(QueryTest, NetworkElseCacheFallsBackToTheCachedReplyOfTheSameQuery) {
  auto query = Apps();
  query->setCachePolicy(kBKCachePolicyNetworkElseCache);
  EXPECT_FALSE(query->hasCachedResult());
  EXPECT_EQ(query->findObjects().size(), 3u);
  EXPECT_TRUE(query->hasCachedResult());

  takeNetworkDown();
  // A new query with no network: the cached reply stored by the first query is returned with no
  // error.
  auto again = Apps();
  again->setCachePolicy(kBKCachePolicyNetworkElseCache);
  std::optional<BKError> error;
  EXPECT_EQ(again->findObjects(&error).size(), 3u);
  EXPECT_FALSE(error);

  // Clearing through either query removes the shared entry, so the other query sees no cached
  // result either. The next find fails with error 120.
  again->clearCachedResult();
  EXPECT_FALSE(query->hasCachedResult());
  EXPECT_TRUE(again->findObjects(&error).empty());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 120);
  EXPECT_EQ(error->message(), "cache miss");

  // A reply written directly into the main cache under the query's key counts as a cached result.
  // clearAllCachedResults then empties it.
  BKKeyValueCache::mainCache()->setObject(R"({"result":{"results":[]}})",
                                          again->findCommand()->cacheKey());
  EXPECT_TRUE(again->hasCachedResult());
  BKQuery::clearAllCachedResults();
  EXPECT_FALSE(again->hasCachedResult());
}

TEST_F(QueryTest, CacheThenNetworkCallsTheBlockTwice) {
  auto query = Apps();
  query->setCachePolicy(kBKCachePolicyCacheThenNetwork);
  std::vector<std::string> calls;
  // Under this policy the block runs once for the cache and once for the network. On the first run
  // the cache is empty, so the first call gets error 120.
  BKTaskPtr done = query->findObjectsInBackgroundWithBlock(
      [&](const BKQuery::ObjectList& objects, const std::optional<BKError>& error) {
        calls.push_back(error ? "error " + std::to_string(error->code) + " " + error->message()
                              : std::to_string(objects.size()) + " objects");
      });
  ASSERT_TRUE(PumpMainUntil([&] { return done->isCompleted(); }));
  EXPECT_EQ(calls, (std::vector<std::string>{"error 120 cache miss", "3 objects"}));

  calls.clear();
  // The network reply from the previous run is now cached, so both calls deliver the 3 objects.
  done = query->findObjectsInBackgroundWithBlock(
      [&](const BKQuery::ObjectList& objects, const std::optional<BKError>& error) {
        calls.push_back(error ? "error" : std::to_string(objects.size()) + " objects");
      });
  ASSERT_TRUE(PumpMainUntil([&] { return done->isCompleted(); }));
  EXPECT_EQ(calls, (std::vector<std::string>{"3 objects", "3 objects"}));

  std::vector<int> counts;
  done = query->countObjectsInBackgroundWithBlock(
      [&](int count, const std::optional<BKError>&) { counts.push_back(count); });
  ASSERT_TRUE(PumpMainUntil([&] { return done->isCompleted(); }));
  // A count that misses the cache reports -1 before the network count of 3 arrives.
  EXPECT_EQ(counts, (std::vector<int>{-1, 3}));

  // Outside the block forms the policy is misuse, raised to the caller.
  EXPECT_EQ(MessageOf([&] { query->findObjects(); }),
            "kBKCachePolicyCacheThenNetwork is not implmented as a runner.");
  // The refused call leaves the query not running, so it can still be used.
  EXPECT_FALSE(query->isRunning());
  // 9 is not one of the known policy values, and it is rejected with its number in the message.
  query->setCachePolicy(9);
  EXPECT_EQ(MessageOf([&] { query->countObjects(); }), "Unrecognized cache policy: 9");
  EXPECT_FALSE(query->isRunning());
}

TEST_F(QueryTest, ARunningQueryRefusesChangesUntilItIsCancelled) {
  // The reply is delayed by 2, so the find stays outstanding while the assertions below run.
  server_.enqueueReply("find", LoopbackBackend::Reply::Result(R"({"results":[]})").delayedBy(2));
  auto query = Apps();
  BKTaskPtr task = query->findObjectsAsync();
  EXPECT_TRUE(query->isRunning());
  const std::string running =
      "This query has an outstanding network connection. You have to wait until it's done.";
  // While a find is outstanding, both new constraints and a second find throw the same message.
  EXPECT_EQ(MessageOf([&] { query->whereKeyEqualTo("a", 1); }), running);
  EXPECT_EQ(MessageOf([&] { query->findObjectsAsync(); }), running);
  // Properties such as the limit may still change while the query runs, unlike constraints.
  query->setLimit(3);  // properties may change
  // Cancel clears the running state at once, so constraints are accepted again before the task
  // itself finishes.
  query->cancel();
  EXPECT_FALSE(query->isRunning());
  query->whereKeyEqualTo("a", 1);
  ASSERT_TRUE(AwaitTask(task));
  EXPECT_TRUE(task->isCancelled());
}

// Under this policy the query stays running after the cache pass until its network pass ends.
// Cancelling at that point stops the network pass too.
TEST_F(QueryTest, CacheThenNetworkStaysRunningUntilItsSecondRunAndCancelsBoth) {
  server_.enqueueReply("find", LoopbackBackend::Reply::Result(R"({"results":[]})").delayedBy(2));
  auto query = Apps();
  query->setCachePolicy(kBKCachePolicyCacheThenNetwork);
  int calls = 0;
  BKTaskPtr done = query->findObjectsInBackgroundWithBlock(
      [&](const BKQuery::ObjectList&, const std::optional<BKError>&) { ++calls; });
  // The first call is the cache miss, and the delayed network reply keeps the second pass
  // outstanding.
  ASSERT_TRUE(PumpMainUntil([&] { return calls == 1; }));  // the cache's miss
  EXPECT_TRUE(query->isRunning());
  query->cancel();
  EXPECT_FALSE(query->isRunning());
  ASSERT_TRUE(PumpMainUntil([&] { return done->isCompleted(); }));
  // Drains any blocks still queued, so a late call from the cancelled network pass would show up
  // in the count.
  gMainLoop->runUntilIdle();
  EXPECT_EQ(calls, 1);  // the cancelled network run calls nothing
}

TEST_F(QueryTest, BackendErrorsReachTheBlock) {
  server_.enqueueReply("find", LoopbackBackend::Reply::Error(141, "bad query"));
  std::optional<BKError> received;
  bool called = false;
  BKTaskPtr done = Apps()->findObjectsInBackgroundWithBlock(
      [&](const BKQuery::ObjectList&, const std::optional<BKError>& error) {
        called = true;
        received = error;
      });
  // A backend error code (141) passes unchanged to the block's error argument.
  ASSERT_TRUE(PumpMainUntil([&] { return done->isCompleted(); }));
  ASSERT_TRUE(called && received);
  EXPECT_EQ(received->code, 141);
}

}  // namespace
}  // namespace humvolt
