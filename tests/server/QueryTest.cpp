// "find": every condition, "$or", inner queries, "$relatedTo", geo, order,
// limit, skip, fields, include and count, each with its expected result set.
#include <algorithm>

#include "server/ServerError.hpp"
#include "server/SqliteStore.hpp"
#include "tests/server/ServerFixture.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

// Builds the typed JSON form of a date from its ISO text.
json Date(const char* iso) { return {{"__type", "Date"}, {"iso", iso}}; }
json Point(double latitude, double longitude) {
  return {{"__type", "GeoPoint"}, {"latitude", latitude}, {"longitude", longitude}};
}
// Builds a pointer to an object of className by its id.
json Pointer(const char* className, const std::string& id) {
  return {{"__type", "Pointer"}, {"className", className}, {"objectId", id}};
}

class QueryTest : public ServerFixture {
 protected:
  // Keys differ between apps: only alpha and beta have a price, only delta has flag and nothing,
  // and delta has no maker, where, country, tags or released, so conditions on absent keys tell
  // the apps apart.
  void SetUp() override {
    ServerFixture::SetUp();
    // Makers, then apps pointing to them.
    acme_ = make("Makers", {{"name", "Acme"}, {"country", "DE"}});
    bolt_ = make("Makers", {{"name", "Bolt"}, {"country", "FR"}});
    make("Apps", {{"name", "alpha"},
                  {"rank", 1},
                  {"price", 0.5},
                  {"tags", {"tool", "free"}},
                  {"released", Date("2025-01-01T00:00:00.000Z")},
                  {"maker", Pointer("Makers", acme_)},
                  {"where", Point(52.52, 13.40)},
                  {"country", "DE"}});
    make("Apps", {{"name", "beta"},
                  {"rank", 2},
                  {"price", 1.5},
                  {"tags", {"tool"}},
                  {"released", Date("2025-06-01T00:00:00.000Z")},
                  {"maker", Pointer("Makers", bolt_)},
                  {"where", Point(48.85, 2.35)},
                  {"country", "FR"}});
    // Capitalised, so byte order puts Gamma before every lower-case name; it has no price.
    make("Apps", {{"name", "Gamma"},
                  {"rank", 3},
                  {"tags", {"game", "free"}},
                  {"released", Date("2026-01-01T00:00:00.000Z")},
                  {"maker", Pointer("Makers", acme_)},
                  {"where", Point(40.71, -74.00)},
                  {"country", "US"}});
    // delta's rank is the text "4", not a number, and "nothing" is stored as an explicit null.
    make("Apps", {{"name", "delta"}, {"rank", "4"}, {"flag", true}, {"nothing", nullptr}});
    // Adds user u1 to Acme's "fans" relation while no user has that id;
    // RelatedToFindsTheRelationsMembers stores u1 itself.
    result("update",
           {{"classname", "Makers"},
            {"data",
             {{"objectId", acme_},
              {"fans", {{"__op", "AddRelation"}, {"objects", {Pointer("Users", "u1")}}}}}}});
    // Created with a generated id, so this user is not the relation's u1.
    make("Users", {{"name", "u-one"}});
  }

  // Creates an object through the server and returns the objectId from the reply's data.
  std::string make(const char* className, const json& data) {
    json reply = result("create", {{"classname", className}, {"data", data}});
    std::string id = reply["data"]["objectId"];
    if (std::string(className) == "Users") {
      // Give the user the id the relation names.
      (void)id;
    }
    return id;
  }

  // The "name"s of the results, in order.
  std::vector<std::string> names(const json& params) {
    // An error reply becomes one entry "error <code>: <message>", so a refused find shows in an
    // expectation's diff instead of as an empty list.
    Reply reply = call("find", params);
    std::vector<std::string> out;
    if (!reply.body.contains("result")) {
      out.push_back("error " + std::to_string(reply.body.value("code", 0)) + ": " +
                    reply.body.value("error", ""));
      return out;
    }
    for (const json& r : reply.body["result"]["results"])
      out.push_back(r["data"].value("name", "?"));
    return out;
  }

  std::string acme_, bolt_;
};

struct WhereCase {
  const char* name;
  json where;
  std::vector<std::string> expected;  // sorted by name unless ordered
};

TEST_F(QueryTest, EachConditionFindsItsResultSet) {
  // Comparisons keep types apart: the number 4 misses delta's text "4", and $gt on rank skips that
  // text. Equal-null and $ne also match apps lacking the key. $select keeps apps whose country is
  // one of the makers' (DE, FR), $dontSelect the rest, delta included. The box across 180° spans
  // longitude 170 east to -70, so it holds Gamma at -74; $maxDistance 0.2 radians from alpha
  // reaches beta (0.138) but not Gamma.
  const WhereCase cases[] = {
      {"equal text", {{"name", "beta"}}, {"beta"}},
      {"equal number", {{"rank", 2}}, {"beta"}},
      {"a number is not its text", {{"rank", 4}}, {}},
      {"equal text of digits", {{"rank", "4"}}, {"delta"}},
      {"equal true", {{"flag", true}}, {"delta"}},
      {"equal null: null or absent", {{"nothing", nullptr}}, {"Gamma", "alpha", "beta", "delta"}},
      {"equal date", {{"released", Date("2025-06-01T00:00:00.000Z")}}, {"beta"}},
      {"equal pointer", {{"maker", Pointer("Makers", "x")}}, {}},
      {"not equal", {{"name", {{"$ne", "beta"}}}}, {"Gamma", "alpha", "delta"}},
      {"not equal counts absent", {{"price", {{"$ne", 0.5}}}}, {"Gamma", "beta", "delta"}},
      {"less than", {{"rank", {{"$lt", 2}}}}, {"alpha"}},
      {"less or equal", {{"rank", {{"$lte", 2}}}}, {"alpha", "beta"}},
      {"greater than skips texts", {{"rank", {{"$gt", 1}}}}, {"Gamma", "beta"}},
      {"greater or equal", {{"rank", {{"$gte", 3}}}}, {"Gamma"}},
      {"range", {{"rank", {{"$gt", 1}, {"$lt", 3}}}}, {"beta"}},
      {"text range", {{"name", {{"$gte", "b"}}}}, {"beta", "delta"}},
      {"date after",
       {{"released", {{"$gt", Date("2025-03-01T00:00:00.000Z")}}}},
       {"Gamma", "beta"}},
      {"in", {{"name", {{"$in", {"alpha", "delta", "zeta"}}}}}, {"alpha", "delta"}},
      {"in empty", {{"name", {{"$in", json::array()}}}}, {}},
      {"not in", {{"name", {{"$nin", {"alpha", "delta"}}}}}, {"Gamma", "beta"}},
      {"all", {{"tags", {{"$all", {"tool", "free"}}}}}, {"alpha"}},
      {"all of one", {{"tags", {{"$all", {"free"}}}}}, {"Gamma", "alpha"}},
      {"exists", {{"price", {{"$exists", true}}}}, {"alpha", "beta"}},
      {"does not exist", {{"price", {{"$exists", false}}}}, {"Gamma", "delta"}},
      {"regex", {{"name", {{"$regex", "^[a-d]e"}}}}, {"beta", "delta"}},
      {"regex case-insensitive", {{"name", {{"$regex", "^g"}, {"$options", "i"}}}}, {"Gamma"}},
      {"regex quoted text", {{"name", {{"$regex", "\\Qlph\\E"}}}}, {"alpha"}},
      {"or", {{"$or", {{{"name", "alpha"}}, {{"rank", {{"$gte", 3}}}}}}}, {"Gamma", "alpha"}},
      {"or with and",
       {{"country", "DE"}, {"$or", {{{"name", "alpha"}}, {{"name", "beta"}}}}},
       {"alpha"}},
      {"in query",
       {{"maker", {{"$inQuery", {{"className", "Makers"}, {"where", {{"country", "DE"}}}}}}}},
       {"Gamma", "alpha"}},
      {"not in query",
       {{"maker", {{"$notInQuery", {{"className", "Makers"}, {"where", {{"country", "DE"}}}}}}}},
       {"beta", "delta"}},
      {"in query of a class with no objects",
       {{"maker", {{"$inQuery", {{"className", "Nobody"}, {"where", json::object()}}}}}},
       {}},
      {"select",
       {{"country", {{"$select", {{"query", {{"className", "Makers"}}}, {"key", "country"}}}}}},
       {"alpha", "beta"}},
      {"don't select",
       {{"country", {{"$dontSelect", {{"query", {{"className", "Makers"}}}, {"key", "country"}}}}}},
       {"Gamma", "delta"}},
      {"within a box",
       {{"where", {{"$within", {{"$box", {Point(45, 0), Point(55, 15)}}}}}}},
       {"alpha", "beta"}},
      {"within a box across 180°",
       {{"where", {{"$within", {{"$box", {Point(30, 170), Point(50, -70)}}}}}}},
       {"Gamma"}},
      {"near within radians: Berlin to Paris is 0.138",
       {{"where", {{"$nearSphere", Point(52.52, 13.40)}, {"$maxDistance", 0.2}}}},
       {"alpha", "beta"}},
      {"objectId in an empty list", {{"objectId", {{"$in", json::array()}}}}, {}},
  };
  // Without an order the result order is not fixed, so results are sorted before comparing;
  // expected lists use byte order.
  for (const WhereCase& c : cases) {
    std::vector<std::string> got = names({{"classname", "Apps"}, {"data", c.where}});
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected) << c.name << ": " << c.where.dump();
  }
}

TEST_F(QueryTest, RelatedToFindsTheRelationsMembers) {
  // The relation "fans" of Acme holds the user with id "u1"; make it exist.
  server_->store().write("", [](WriteContext& context) {
    StoredObject user;
    user.className = "Users";
    user.objectId = "u1";
    user.createdAt = user.updatedAt = "2026-01-01T00:00:00.000Z";
    user.data = {{"name", "fan"}};
    context.insert(user);
    return json::object();
  });
  // Builds a find over Users limited to members of the given maker's "fans" relation.
  auto relatedTo = [](const json& maker) {
    json where{{"$relatedTo", {{"object", maker}, {"key", "fans"}}}};
    return json{{"classname", "Users"}, {"data", where}};
  };
  EXPECT_EQ(names(relatedTo(Pointer("Makers", acme_))), std::vector<std::string>{"fan"});
  // Nothing was ever added to Bolt's fans, so it has no members.
  EXPECT_TRUE(names(relatedTo(Pointer("Makers", bolt_))).empty());
}

TEST_F(QueryTest, OrderLimitSkipNearFieldsIncludeCount) {
  using V = std::vector<std::string>;
  // Gamma comes first by byte order.
  EXPECT_EQ(names({{"classname", "Apps"}, {"order", "name"}}),
            (V{"Gamma", "alpha", "beta", "delta"}));
  // All four have a rank, so all are found; delta has no country and is placed first, and DE, FR,
  // US order the rest, so -rank never breaks a tie.
  EXPECT_EQ(names({{"classname", "Apps"},
                   {"order", "country,-rank"},
                   {"data", {{"rank", {{"$exists", true}}}}}}),
            (V{"delta", "alpha", "beta", "Gamma"}));
  // Newest release first; delta, with no released value, falls outside the first two.
  EXPECT_EQ(names({{"classname", "Apps"}, {"order", "-released"}, {"limit", "2"}}),
            (V{"Gamma", "beta"}));
  // Skip drops Gamma, the first by name; limit and skip are accepted as text.
  EXPECT_EQ(names({{"classname", "Apps"}, {"order", "name"}, {"limit", "2"}, {"skip", "1"}}),
            (V{"alpha", "beta"}));
  // limit is accepted as a number too; alpha was the first app created.
  EXPECT_EQ(names({{"classname", "Apps"}, {"order", "createdAt"}, {"limit", 1}}), (V{"alpha"}));
  // Nearest first.
  EXPECT_EQ(
      names({{"classname", "Apps"}, {"data", {{"where", {{"$nearSphere", Point(40, -70)}}}}}}),
      (V{"Gamma", "beta", "alpha"}));

  // fields "rank" keeps rank and objectId but drops name.
  json found =
      result("find", {{"classname", "Apps"}, {"data", {{"name", "alpha"}}}, {"fields", "rank"}});
  json fields = found["results"][0]["data"];
  EXPECT_EQ(fields["rank"], 1);
  EXPECT_FALSE(fields.contains("name"));
  EXPECT_TRUE(fields.contains("objectId"));

  // include replaces the maker pointer with the full object, typed "Object" and carrying its
  // fields.
  json included =
      result("find", {{"classname", "Apps"}, {"data", {{"name", "alpha"}}}, {"include", "maker"}});
  json maker = included["results"][0]["data"]["maker"];
  EXPECT_EQ(maker["__type"], "Object");
  EXPECT_EQ(maker["className"], "Makers");
  EXPECT_EQ(maker["name"], "Acme");
  EXPECT_EQ(maker["objectId"], acme_);

  // With limit 0 there are no results, only the count.
  json counted =
      result("find",
             {{"classname", "Apps"}, {"limit", "0"}, {"count", "1"}, {"data", {{"tags", "tool"}}}});
  EXPECT_TRUE(counted["results"].empty());
  EXPECT_EQ(counted["count"], 0);  // equality compares whole values, not list members
  // rank >= 2 counts beta and Gamma; delta's text "4" is not compared with numbers.
  counted = result(
      "find",
      {{"classname", "Apps"}, {"limit", "0"}, {"count", "1"}, {"data", {{"rank", {{"$gte", 2}}}}}});
  EXPECT_EQ(counted["count"], 2);

  // An unknown class is not an error: no results and a count of 0.
  json none = result("find", {{"classname", "NoSuchClass"}, {"count", "1"}});
  EXPECT_TRUE(none["results"].empty());
  EXPECT_EQ(none["count"], 0);
}

struct BadQueryCase {
  const char* name;
  json params;
  int code;
};

// Each refusal arrives with HTTP status 200 and its error code in the body.
TEST_F(QueryTest, QueriesItCannotRunAreRefusedWithTheirCode) {
  // Refused cases include a negative limit, a class name starting with a digit, a key with a dot,
  // an order key with ";", a backreference in a regex and $maxDistance without $nearSphere.
  const BadQueryCase cases[] = {
      {"no class", json::object(), kInvalidQuery},
      {"unknown condition",
       {{"classname", "Apps"}, {"data", {{"rank", {{"$where", "1"}}}}}},
       kInvalidQuery},
      {"unknown top-level condition",
       {{"classname", "Apps"}, {"data", {{"$and", json::array()}}}},
       kInvalidQuery},
      {"invalid regex",
       {{"classname", "Apps"}, {"data", {{"name", {{"$regex", "("}}}}}},
       kInvalidQuery},
      {"unsupported regex option",
       {{"classname", "Apps"}, {"data", {{"name", {{"$regex", "a"}, {"$options", "x"}}}}}},
       kInvalidQuery},
      {"backreference (not linear-time)",
       {{"classname", "Apps"}, {"data", {{"name", {{"$regex", "(a)\\1"}}}}}},
       kInvalidQuery},
      {"ordering by a map",
       {{"classname", "Apps"}, {"data", {{"rank", {{"$lt", {{"a", 1}}}}}}}},
       kIncorrectType},
      {"in of a non-list",
       {{"classname", "Apps"}, {"data", {{"rank", {{"$in", 1}}}}}},
       kIncorrectType},
      {"bad limit", {{"classname", "Apps"}, {"limit", "-1"}}, kInvalidQuery},
      {"bad class", {{"classname", "1Apps"}}, kInvalidClassName},
      {"bad key", {{"classname", "Apps"}, {"data", {{"a.b", 1}}}}, kInvalidKeyName},
      {"bad order key", {{"classname", "Apps"}, {"order", "name;drop"}}, kInvalidKeyName},
      {"max distance without near",
       {{"classname", "Apps"}, {"data", {{"where", {{"$maxDistance", 1}}}}}},
       kInvalidQuery},
  };
  for (const BadQueryCase& c : cases) {
    Reply reply = call("find", c.params);
    EXPECT_EQ(reply.status, 200) << c.name;
    EXPECT_EQ(reply.body.value("code", 0), c.code) << c.name << ": " << reply.text;
  }
}

// Builds a parsed Query directly, a greater-than on rank, and reads the store's explain lines,
// which must name the index i_Apps__rank.
TEST_F(QueryTest, ConditionsOnAKeyUseAnIndex) {
  Query query;
  query.className = "Apps";
  query.limit = 10;
  Constraint rank;
  rank.kind = Constraint::Kind::kGreater;
  rank.key = "rank";
  // The operand 1 matches the $gt 1 form used over the wire.
  rank.operand = 1;
  query.where.constraints.push_back(rank);
  std::string plan;
  for (const std::string& line : server_->store().explain(query)) plan += line + "\n";
  EXPECT_NE(plan.find("USING INDEX i_Apps__rank"), std::string::npos) << plan;
}

// The pattern ^(a+)+$ cannot match 20000 a's ending in "b"; a backtracking matcher would try
// exponentially many splits, so the find must still come back empty within five seconds.
TEST_F(QueryTest, RegexRunsInLinearTime) {
  std::string text(20000, 'a');
  text += "b";
  result("create", {{"classname", "Apps"}, {"data", {{"name", text}}}});
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(
      names({{"classname", "Apps"}, {"data", {{"name", {{"$regex", "^(a+)+$"}}}}}}).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace humvolt::bkserver
