#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "tests/support/LogCapture.hpp"

namespace humvolt {
namespace {

using U = BKInternalUtils;

std::string Nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']');
}

TEST(JSONTextTest, ParsesIntoValuesAndWritesThemBackCompact) {
  struct Case {
    const char* text;
    const char* written;  // serializeToJSON of the parse
  } cases[] = {
      {"null", "null"},
      {"true", "true"},
      {" false ", "false"},
      {"0", "0"},
      {"-12", "-12"},
      {"9223372036854775807", "9223372036854775807"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5", "1.5"},
      {"1e2", "100.0"},
      {R"("a\"b\\c\n\u00e9")", R"("a\"b\\c\né")"},
      {"[]", "[]"},
      {"{}", "{}"},
      {R"({ "b" : [1, 2.25, "x", null, true], "a" : {"c": {}} })",
       R"({"b":[1,2.25,"x",null,true],"a":{"c":{}}})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {"[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]", "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]"},
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    LogCapture log;
    BKValue value = U::parseJSON(c.text);
    EXPECT_EQ(U::serializeToJSON(value), c.written) << c.text;
    EXPECT_TRUE(log.lines().empty()) << c.text;
  }
}

TEST(JSONTextTest, IntegersAndFloatsKeepTheirKinds) {
  BKValue list = U::parseJSON(R"([1, -1, 18446744073709551615, 0.5, true])");
  ASSERT_TRUE(list.isList());
  const BKList& items = *list.list();
  EXPECT_EQ(items[0].number().typeCode(), 'q');
  EXPECT_EQ(items[1].number().typeCode(), 'q');
  EXPECT_EQ(items[2].number().typeCode(), 'Q');
  EXPECT_EQ(items[3].number().typeCode(), 'd');
  EXPECT_EQ(items[4].number().typeCode(), 'B');
}

TEST(JSONTextTest, DoublesRoundTripExactly) {
  for (double value :
       {0.1, 1.0 / 3.0, 6.02214076e23, -2.2250738585072014e-308, 4503599627370497.0}) {
    BKValue parsed = U::parseJSON(U::serializeToJSON(BKValue(value)));
    ASSERT_TRUE(parsed.isNumber());
    EXPECT_EQ(parsed.number().doubleValue(), value);
  }
  EXPECT_EQ(U::serializeToJSON(BKValue(0.1f)), "0.1");
}

TEST(JSONTextTest, FailuresAreLoggedAndYieldNull) {
  struct Case {
    std::string text;
    std::string trace;  // what the log line holds after the fixed prefix
  } cases[] = {
      {"", "The document is empty. (at offset 0)"},
      {"{", "Missing a name for object member. (at offset 1)"},
      {"[1,]", "Invalid value. (at offset 3)"},
      {"[1] x", "The document root must not be followed by other values. (at offset 4)"},
      {"\"\xff\"", "Invalid encoding in string. (at offset 1)"},
      {"[\"ok\",\"\xc0\xaf\"]", "Invalid encoding in string. (at offset 7)"},  // overlong
      {"\"\xed\xa0\x80\"", "Invalid encoding in string. (at offset 1)"},       // surrogate
      {"\"\xf4\x90\x80\x80\"", "Invalid encoding in string. (at offset 1)"},   // past U+10FFFF
      {"\"\xe2\x82\"", "Invalid encoding in string. (at offset 1)"},           // cut short
      {R"(["\ud800"])", "The surrogate pair in string is invalid. (at offset 2)"},
      {std::string("[1]\0", 4),
       "The document root must not be followed by other values. (at offset 3)"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_TRUE(U::parseJSON(c.text).isNull()) << c.text;
    std::vector<std::string> expected = {"JSON deserialization failed. Error trace is: " + c.trace};
    EXPECT_EQ(log.lines(), expected) << c.text;
  }
}

TEST(JSONTextTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  {
    LogCapture log;
    EXPECT_TRUE(U::parseJSON(Nested(100000)).isNull());
    std::vector<std::string> expected = {
        "JSON deserialization failed. Error trace is: Nesting deeper than 512 levels (at offset "
        "513)"};
    EXPECT_EQ(log.lines(), expected);
  }
  {
    LogCapture log;
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_TRUE(U::decodeJSON(objects).isNull());
    EXPECT_EQ(log.lines().size(), 1u);
  }
  BKValue deepest = U::parseJSON(Nested(U::kMaxJSONDepth));
  ASSERT_TRUE(deepest.isList());
  EXPECT_EQ(U::serializeToJSON(deepest), Nested(U::kMaxJSONDepth));
  LogCapture log;
  EXPECT_TRUE(U::parseJSON(Nested(U::kMaxJSONDepth + 1)).isNull());
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(JSONTextTest, ValuesThatAreNotJSONRaise) {
  const BKValue cases[] = {
      BKValue(BKDate{}),
      BKValue(BKBytes{1}),
      BKValue::makeList({BKValue(std::numeric_limits<double>::infinity())}),
      BKValue::makeMap({{"nan", BKValue(std::nan(""))}}),
      BKValue(std::numeric_limits<float>::quiet_NaN()),
  };
  for (const BKValue& value : cases) {
    try {
      U::serializeToJSON(value);
      ADD_FAILURE() << "no exception for " << value.className();
    } catch (const BKInvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), "BKObject values must be serializable to JSON");
    }
  }
}

TEST(JSONTextTest, CacheKeyText) {
  struct Case {
    BKValue value;
    const char* key;
  } cases[] = {
      {BKValue::makeMap({{"b", BKValue::makeList({1, "x"})}, {"a", nullptr}}),
       R"({"a":null,"b":[1,"x",],})"},
      {BKValue::makeMap({{"yes", true}, {"no", false}, {"n", -7}, {"u", 7u}}),
       R"({"n":-7,"no":false,"u":7,"yes":true,})"},
      {BKValue::makeList(), "[]"},
      {BKValue::makeMap(), "{}"},
      {BKValue("quote\"s"), R"("quote\"s")"},
      {BKValue(2.5), "2.5"},
      {BKValue::makeMap({{"B", 1}, {"a", 2}, {"_", 3}}), R"({"B":1,"_":3,"a":2,})"},
      {BKValue::makeMap({{"where", BKValue::makeMap({{"z", 1}, {"y", BKValue::makeMap()}})}}),
       R"({"where":{"y":{},"z":1,},})"},
  };
  for (const Case& c : cases) EXPECT_EQ(U::cacheKeyForObject(c.value), c.key) << c.key;
}

TEST(JSONTextTest, CacheKeyIgnoresInsertionOrder) {
  BKValue forward = BKValue::makeMap();
  BKValue backward = BKValue::makeMap();
  for (int i = 0; i < 30; ++i) forward.map()->set("key" + std::to_string(i), i);
  for (int i = 29; i >= 0; --i) backward.map()->set("key" + std::to_string(i), i);
  EXPECT_EQ(U::cacheKeyForObject(forward), U::cacheKeyForObject(backward));
}

}  // namespace
}  // namespace humvolt
