// BKQuery against objects stored in a real bkserver: each kind of
// constraint, order, paging, count, first, get, inner queries, and the
// cache policies once the server is gone.
#include <functional>
#include <string>
#include <vector>

#include "backend/BKGeoPoint.hpp"
#include "backend/BKQuery.hpp"
#include "tests/server/ClientFixture.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;
using QueryPtr = std::shared_ptr<BKQuery>;

// Six gadgets, and two makers that three of them point at.
class QueryIntegrationTest : public ClientFixture {
 protected:
  // Only anvil, bellows and Compass get a maker and a "where" point, only easel and funnel a
  // color, and dowel has neither, so the exists, pointer and geo cases each split the six
  // differently.
  void SetUp() override {
    ClientFixture::SetUp();
    std::string acme = stored("Maker", {{"name", "Acme"}, {"country", "NZ"}});
    std::string zeta = stored("Maker", {{"name", "Zeta"}, {"country", "FR"}});
    // A pointer in stored JSON form, naming a Maker by objectId.
    auto maker = [](const std::string& id) {
      return json{{"__type", "Pointer"}, {"className", "Maker"}, {"objectId", id}};
    };
    auto at = [](double latitude, double longitude) {
      return json{{"__type", "GeoPoint"}, {"latitude", latitude}, {"longitude", longitude}};
    };
    stored("Gadget", {{"name", "anvil"},
                      {"rank", 3},
                      {"tags", {"iron", "heavy"}},
                      {"maker", maker(acme)},
                      {"where", at(-41.29, 174.78)}});
    stored("Gadget", {{"name", "bellows"},
                      {"rank", 1},
                      {"tags", {"leather"}},
                      {"maker", maker(zeta)},
                      {"where", at(48.85, 2.35)}});
    // Capitalised, so it sorts before the lower-case names in every expected list.
    stored("Gadget", {{"name", "Compass"},
                      {"rank", 5},
                      {"tags", {"iron", "glass"}},
                      {"maker", maker(acme)},
                      {"where", at(-36.85, 174.76)}});
    // dowel has an empty tags list but no maker, where or color.
    stored("Gadget", {{"name", "dowel"}, {"rank", 2}, {"tags", json::array()}});
    stored("Gadget", {{"name", "easel"}, {"rank", 5}, {"color", "red"}});
    stored("Gadget", {{"name", "funnel"}, {"rank", 4}, {"color", "tin"}});
  }

  // A fresh query each call, so constraints from one case never carry into the next.
  static QueryPtr Gadgets() { return BKQuery::queryWithClassName("Gadget"); }

  // The names of the found objects, in the reply's order.
  static std::vector<std::string> NamesOf(const BKQuery::ObjectList& objects) {
    std::vector<std::string> names;
    // Each found object must have a text "name"; all six stored gadgets do.
    for (const auto& object : objects) names.push_back(object->objectForKey("name").string());
    return names;
  }
};

using NameList = std::vector<std::string>;

TEST_F(QueryIntegrationTest, EachConstraintFindsItsObjects) {
  struct Case {
    const char* what;
    std::function<void(BKQuery&)> constrain;
    NameList expected;  // in ascending name order
  };
  // Builds its own Maker query per call; "NZ" matches only Acme, so inner-query cases turn on
  // Acme's two gadgets.
  auto makersIn = [](const char* country) {
    QueryPtr makers = BKQuery::queryWithClassName("Maker");
    makers->whereKeyEqualTo("country", country);
    return makers;
  };
  // Each case adds constraints to a fresh Gadget query. Absent keys count: "does not exist" on
  // maker finds the three gadgets without one. "a.v" as a prefix finds nothing, so its dot is
  // taken as text, not as a pattern matching "anv".
  const Case cases[] = {
      {"equal", [](BKQuery& q) { q.whereKeyEqualTo("rank", 5); }, {"Compass", "easel"}},
      {"not equal",
       [](BKQuery& q) { q.whereKeyNotEqualTo("rank", 5); },
       {"anvil", "bellows", "dowel", "funnel"}},
      {"greater than",
       [](BKQuery& q) { q.whereKeyGreaterThan("rank", 3); },
       {"Compass", "easel", "funnel"}},
      {"range",
       [](BKQuery& q) {
         // Both bounds apply together: rank 2 or 3, so dowel and anvil.
         q.whereKeyGreaterThanOrEqualTo("rank", 2);
         q.whereKeyLessThan("rank", 4);
       },
       {"anvil", "dowel"}},
      {"at most", [](BKQuery& q) { q.whereKeyLessThanOrEqualTo("rank", 1); }, {"bellows"}},
      {"contained in",
       [](BKQuery& q) {
         // "gone" matches no gadget and adds nothing.
         q.whereKeyContainedIn("name", {"dowel", "easel", "gone"});
       },
       {"dowel", "easel"}},
      {"not contained in",
       [](BKQuery& q) {
         // Only ranks outside 1 to 4 remain: the two rank-5 gadgets.
         q.whereKeyNotContainedIn("rank", {1, 2, 3, 4});
       },
       {"Compass", "easel"}},
      {"array has all",
       [](BKQuery& q) {
         // Both tags must be present: anvil has iron but no glass.
         q.whereKeyContainsAllObjectsInArray("tags", {"iron", "glass"});
       },
       {"Compass"}},
      {"regex",
       [](BKQuery& q) { q.whereKeyMatchesRegex("name", "^[a-d].*l"); },
       {"anvil", "bellows", "dowel"}},
      {"regex ignoring case",
       [](BKQuery& q) { q.whereKeyMatchesRegex("name", "^c", "i"); },
       {"Compass"}},
      {"contains string", [](BKQuery& q) { q.whereKeyContainsString("name", "nne"); }, {"funnel"}},
      {"prefix with regex characters", [](BKQuery& q) { q.whereKeyHasPrefix("name", "a.v"); }, {}},
      {"prefix", [](BKQuery& q) { q.whereKeyHasPrefix("name", "an"); }, {"anvil"}},
      {"suffix",
       [](BKQuery& q) { q.whereKeyHasSuffix("name", "el"); },
       {"dowel", "easel", "funnel"}},
      {"exists", [](BKQuery& q) { q.whereKeyExists("color"); }, {"easel", "funnel"}},
      {"does not exist",
       [](BKQuery& q) { q.whereKeyDoesNotExist("maker"); },
       {"dowel", "easel", "funnel"}},
      {"matches query",
       [&](BKQuery& q) { q.whereKeyMatchesQuery("maker", makersIn("NZ")); },
       {"Compass", "anvil"}},
      {"does not match query",
       [&](BKQuery& q) { q.whereKeyDoesNotMatchQuery("maker", makersIn("NZ")); },
       {"bellows", "dowel", "easel", "funnel"}},
      {"matches key in query",
       [](BKQuery& q) {
         // The inner query finds easel (5) and funnel (4); gadgets whose rank equals either are
         // Compass, easel and funnel.
         QueryPtr red = BKQuery::queryWithClassName("Gadget");
         red->whereKeyExists("color");
         q.whereKeyMatchesKeyInQuery("rank", "rank", red);
       },
       {"Compass", "easel", "funnel"}},
      {"near, within kilometres",
       [](BKQuery& q) {
         // From (-41, 174), anvil is under 100 km away and Compass about 470 km (some 4.2° of
         // latitude), both inside 700; bellows is far beyond.
         q.whereKeyNearGeoPointWithinKilometers(
             "where", BKGeoPoint::geoPointWithLatitude(-41.0, 174.0), 700);
       },
       {"Compass", "anvil"}},
      {"within a box",
       [](BKQuery& q) {
         // Southwest (40, 0), northeast (50, 10): only bellows at (48.85, 2.35) lies inside.
         q.whereKeyWithinGeoBoxFromSouthwest("where", BKGeoPoint::geoPointWithLatitude(40, 0),
                                             BKGeoPoint::geoPointWithLatitude(50, 10));
       },
       {"bellows"}},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's name.
    SCOPED_TRACE(c.what);
    QueryPtr query = Gadgets();
    c.constrain(*query);
    // One order for every case, so results compare as lists.
    query->orderByAscending("name");
    std::optional<BKError> error;
    BKQuery::ObjectList found = query->findObjects(&error);
    // error->code is read only when the assertion fails, which is when error is set.
    ASSERT_FALSE(error) << error->code;
    // SQLite orders text by bytes: upper case first.
    EXPECT_EQ(NamesOf(found), c.expected);
  }
}

TEST_F(QueryIntegrationTest, OrderLimitSkipOrCountFirstAndGet) {
  QueryPtr query = Gadgets();
  // Rank descending with name as tie-break gives Compass, easel, funnel, anvil, dowel, bellows;
  // skip 1 and limit 3 leave easel, funnel, anvil.
  query->orderByDescending("rank");
  query->addAscendingOrder("name");
  query->setSkip(1);
  query->setLimit(3);
  EXPECT_EQ(NamesOf(query->findObjects()), (NameList{"easel", "funnel", "anvil"}));

  QueryPtr low = Gadgets();
  low->whereKeyLessThan("rank", 2);
  QueryPtr high = Gadgets();
  high->whereKeyGreaterThan("rank", 4);
  // low finds bellows (1) and high the two rank-5 gadgets; the OR is their union of 3, which
  // countObjects also reports.
  QueryPtr either = BKQuery::orQueryWithSubqueries({low, high});
  either->orderByAscending("name");
  EXPECT_EQ(NamesOf(either->findObjects()), (NameList{"Compass", "bellows", "easel"}));
  EXPECT_EQ(either->countObjects(), 3);

  QueryPtr first = Gadgets();
  first->orderByAscending("rank");
  // The lowest rank is bellows with 1.
  std::shared_ptr<BKObject> object = first->getFirstObject();
  ASSERT_TRUE(object);
  EXPECT_EQ(object->objectForKey("name").string(), "bellows");

  // Fetches by the id just found; its rank 1 confirms it is the same object.
  std::shared_ptr<BKObject> again = Gadgets()->getObjectWithId(object->objectId());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->objectForKey("rank").number().intValue(), 1);

  QueryPtr none = Gadgets();
  none->whereKeyEqualTo("name", "nothing");
  std::optional<BKError> error;
  // No match gives a null object and kNoResultsErrorCode, the same as an unknown id below.
  EXPECT_FALSE(none->getFirstObject(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, BKQuery::kNoResultsErrorCode);
  error.reset();
  EXPECT_FALSE(Gadgets()->getObjectWithId("nosuchid", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, BKQuery::kNoResultsErrorCode);
  // Counting no matches gives 0, not an error.
  EXPECT_EQ(none->countObjects(), 0);
}

TEST_F(QueryIntegrationTest, CachePoliciesAnswerFromTheReplyCacheOnceTheServerIsGone) {
  // Each call builds a new query with the same class, constraint, order and policy; the test
  // expects these separately built queries to share one cached reply. Rank above 3 matches
  // Compass, easel and funnel.
  auto ranked = [](int policy) {
    QueryPtr query = BKQuery::queryWithClassName("Gadget");
    query->whereKeyGreaterThan("rank", 3);
    query->orderByAscending("name");
    query->setCachePolicy(policy);
    return query;
  };
  std::optional<BKError> error;
  // Cache-only before any reply is cached: empty result and an error.
  EXPECT_TRUE(ranked(kBKCachePolicyCacheOnly)->findObjects(&error).empty());
  ASSERT_TRUE(error);
  error.reset();
  EXPECT_EQ(NamesOf(ranked(kBKCachePolicyNetworkOnly)->findObjects(&error)),
            (NameList{"Compass", "easel", "funnel"}));
  ASSERT_FALSE(error);
  // A different query built the same way sees the reply just cached by the network-only find.
  EXPECT_TRUE(ranked(kBKCachePolicyNetworkOnly)->hasCachedResult());

  // A new object is seen by the network, not by the cache.
  stored("Gadget", {{"name", "gimlet"}, {"rank", 9}});
  // Cache-else-network answers from the cache, so gimlet, stored afterwards, is missing.
  EXPECT_EQ(NamesOf(ranked(kBKCachePolicyCacheElseNetwork)->findObjects()),
            (NameList{"Compass", "easel", "funnel"}));
  // Network-else-cache reaches the server and finds gimlet; the loop below shows it also replaced
  // the cached reply.
  EXPECT_EQ(NamesOf(ranked(kBKCachePolicyNetworkElseCache)->findObjects()),
            (NameList{"Compass", "easel", "funnel", "gimlet"}));

  // With the server stopped, each policy that may read the cache answers with the four names
  // cached by the last network find.
  server_->stop();
  for (int policy :
       {kBKCachePolicyCacheOnly, kBKCachePolicyCacheElseNetwork, kBKCachePolicyNetworkElseCache}) {
    SCOPED_TRACE(policy);
    error.reset();
    EXPECT_EQ(NamesOf(ranked(policy)->findObjects(&error)),
              (NameList{"Compass", "easel", "funnel", "gimlet"}));
    EXPECT_FALSE(error);
  }
  // Clearing through one more same-built query leaves nothing cached, so network-else-cache, with
  // no server, returns empty and sets error.
  ranked(kBKCachePolicyNetworkOnly)->clearCachedResult();
  error.reset();
  EXPECT_TRUE(ranked(kBKCachePolicyNetworkElseCache)->findObjects(&error).empty());
  EXPECT_TRUE(error);
}

}  // namespace
}  // namespace humvolt::bkserver
