// The canonical text that command cache keys digest: one text per distinct
// value, so no query can be answered with another's cached reply.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/BKACL.hpp"
#include "backend/BKGeoPoint.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {
namespace {

using U = BKInternalUtils;

// Lets the cases below write a map as a list of key and value pairs.
BKValue Map(std::initializer_list<std::pair<std::string, BKValue>> entries) {
  return BKValue::makeMap(entries);
}

// Each pair holds different values that would read alike if keys and strings went unquoted or
// unescaped, or if booleans, numbers, strings and null shared one form.
TEST(CacheKeyTextTest, ValuesThatOnceSharedATextNowDiffer) {
  struct Case {
    const char* why;
    BKValue first;
    BKValue second;
  };
  const std::vector<Case> cases = {
      {"punctuation in a key", Map({{"a", 1}, {"b", 2}}), Map({{"a:1,b", 2}})},
      {"a quote in a string", Map({{"a", "x"}, {"b", "y"}}), Map({{"a", "x\",b:\"y"}})},
      {"a boolean and a number", true, 1},
      {"false and zero", false, 0},
      {"a string and a number", "1", 1},
      {"a string and null", "null", nullptr},
      {"a whole double and an integer", 1.0, 1},
      {"a backslash before a quote", "a\\", Map({{"a", "a\\\",b:"}})},
      {"a list element holding a comma", BKValue::makeList({"a,b"}), BKValue::makeList({"a", "b"})},
      {"a key holding a brace", Map({{"a}", 1}}), Map({{"a", Map({})}})},
      {"control characters", "line\nbreak", "line\\nbreak"},
  };
  for (const Case& c : cases) {
    // The reason is streamed into the failure so the colliding pair is named.
    EXPECT_NE(U::cacheKeyForObject(c.first), U::cacheKeyForObject(c.second)) << c.why;
  }
}

TEST(CacheKeyTextTest, KeysAndStringsAreEscapedAsJSONText) {
  struct Case {
    BKValue value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Map({{"a:1,b", 2}}), R"({"a:1,b":2,})"},
      {Map({{"a", "x\",b:\"y"}}), R"({"a":"x\",b:\"y",})"},
      {BKValue("back\\slash"), R"("back\\slash")"},
      {BKValue(std::string("\x01\t\n\r\b\f\x1f", 7)), R"("\u0001\t\n\r\b\f\u001f")"},
      {BKValue("ünïcode stays"), "\"ünïcode stays\""},
      {BKValue::makeList({true, false, 0, 1.5, -2.0, 1e300}), "[true,false,0,1.5,-2.0,1e+300,]"},
  };
  for (const Case& c : cases) EXPECT_EQ(U::cacheKeyForObject(c.value), c.text);
}

// Dates, bytes and geo points take the text of their JSON map with its "__type" key, using the
// same trailing commas, also when nested inside a list.
TEST(CacheKeyTextTest, TypedValuesTakeTheTextOfTheirJSONForm) {
  const BKDate date = *U::preciseDateFromString("2024-02-29T12:34:56.789Z");
  struct Case {
    BKValue value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {date, R"({"__type":"Date","iso":"2024-02-29T12:34:56.789Z",})"},
      {BKBytes{'h', 'i', '!'}, R"({"__type":"Bytes","base64":"aGkh",})"},
      {BKGeoPoint::geoPointWithLatitude(12.5, -40.25),
       R"({"__type":"GeoPoint","latitude":12.5,"longitude":-40.25,})"},
      {Map({{"at", BKValue::makeList({date})}}),
       R"({"at":[{"__type":"Date","iso":"2024-02-29T12:34:56.789Z",},],})"},
  };
  for (const Case& c : cases) EXPECT_EQ(U::cacheKeyForObject(c.value), c.text);
  // An access list has its access map's text.
  auto acl = BKACL::ACL();
  acl->setPublicReadAccess(true);
  // Compared with the text of its own encoded dictionary, so the test does not depend on that
  // map's exact layout.
  EXPECT_EQ(U::cacheKeyForObject(acl), U::cacheKeyForObject(acl->encodeIntoDictionary()));
}

// Carries the first colliding pair above through to full command keys, whose "where" parameters
// differ only in that pair.
TEST(CacheKeyTextTest, CommandsWithOnceCollidingParametersHaveTheirOwnKeys) {
  auto first = BKCommand::commandWithServerOperation(
      "find", Map({{"where", Map({{"a", 1}, {"b", 2}})}}), std::nullopt);
  auto second = BKCommand::commandWithServerOperation("find", Map({{"where", Map({{"a:1,b", 2}})}}),
                                                      std::nullopt);
  EXPECT_NE(first->cacheKey(), second->cacheKey());
}

}  // namespace
}  // namespace humvolt
