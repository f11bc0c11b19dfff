/*
 * Tests for the JSON text functions of BKInternalUtils. parseJSON and decodeJSON read text into
 * BKValue, serializeToJSON writes compact text back, and cacheKeyForObject writes a key form with
 * sorted members. Each case is checked against the written text and, through LogCapture, against
 * the log: a successful parse must log nothing, and every failure yields null plus exactly one
 * line with a fixed prefix and the parser's trace. Number cases compare doubles bit for bit, so
 * signed zero and the last rounded digit both count.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "tests/support/LogCapture.hpp"

namespace humvolt {
namespace {

using U = BKInternalUtils;

// Builds depth opening brackets followed by as many closing ones; for example, Nested(2) is [[]].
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
    // A new capture is made for each case, so a log line from one case cannot be blamed on
    // another.
    LogCapture log;
    BKValue value = U::parseJSON(c.text);
    EXPECT_EQ(U::serializeToJSON(value), c.written) << c.text;
    EXPECT_TRUE(log.lines().empty()) << c.text;
  }
}

// Integers that fit a signed 64-bit value read as 'q', the largest unsigned value reads as 'Q', a
// number with a fraction reads as 'd', and true reads as 'B'.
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

// Serializing each double and parsing the text back must reproduce it exactly. A float 0.1 is
// written as 0.1, not as the longer expansion of its double value.
TEST(JSONTextTest, DoublesRoundTripExactly) {
  for (double value :
       {0.1, 1.0 / 3.0, 6.02214076e23, -2.2250738585072014e-308, 4503599627370497.0}) {
    BKValue parsed = U::parseJSON(U::serializeToJSON(BKValue(value)));
    ASSERT_TRUE(parsed.isNumber());
    EXPECT_EQ(parsed.number().doubleValue(), value);
  }
  EXPECT_EQ(U::serializeToJSON(BKValue(0.1f)), "0.1");
}

// Every number reads as the correctly rounded double, or as the integer it
// spells when that fits 64 bits; one too large for a double is a failure.
// The first cases are ones a fuzzer found misread by the parser's own
// conversion (wrong values, NaN, a read past a table's end).
TEST(JSONTextTest, NumbersReadExactlyOrFail) {
  struct Case {
    const char* text;
    char typeCode;    // 'q', 'Q', 'd'; 0: the parse fails with `trace`
    double real = 0;  // for 'd'
    long long integer = 0;
    const char* trace = nullptr;
  } cases[] = {
      {"0e50", 'd', 0.0},
      {"0E-30", 'd', 0.0},
      {"-0.0e-7", 'd', -0.0},
      {"184467440737095516155", 'd', 184467440737095516155.0},
      {"184301e303", 0, 0, 0, "Number too big to be stored in double. (at offset 0)"},
      {"1.8e308", 0, 0, 0, "Number too big to be stored in double. (at offset 0)"},
      {"966666066e300", 0, 0, 0, "Number too big to be stored in double. (at offset 0)"},
      {"[1, -1.8e308]", 0, 0, 0, "Number too big to be stored in double. (at offset 4)"},
      {"[1, 1e999]", 0, 0, 0, "Number too big to be stored in double. (at offset 4)"},
      {"1.7976931348623157e308", 'd', 1.7976931348623157e308},
      {"1.7976931348623158e308", 'd', 1.7976931348623157e308},  // rounds down to the largest
      {"2.2250738585072011e-308", 'd', 2.2250738585072011e-308},
      {"4.9406564584124654e-324", 'd', 4.9406564584124654e-324},
      {"2.4703282292062328e-324", 'd', 4.9406564584124654e-324},
      {"1e-400", 'd', 0.0},  // too small: zero, like any tiny measure
      {"-1e-400", 'd', -0.0},
      {"0.1", 'd', 0.1},
      {"1e23", 'd', 1e23},
      {"9007199254740993", 'q', 0, 9007199254740993},
      {"9007199254740993.0", 'd', 9007199254740992.0},
      {"-9223372036854775808", 'q', 0, INT64_MIN},
      {"-9223372036854775809", 'd', -9223372036854775808.0},
      {"18446744073709551616", 'd', 18446744073709551616.0},
      {"-0", 'q', 0, 0},
      {"1234567890123456789012345678901234567890e-30", 'd', 1234567890.1234567890},
      {"0.000000000000000000000000000000000000000000000000000001e54", 'd', 1.0},
      // Around the limits of the short forms read without the general conversion.
      {"-0.5", 'd', -0.5},
      {"12.340000", 'd', 12.34},
      {"3.14159265358979", 'd', 3.14159265358979},
      {"900719925474099.1", 'd', 900719925474099.1},
      {"90071992547409.91", 'd', 90071992547409.91},
      {"0.1234567890123456789012", 'd', 0.1234567890123456789012},
      {"0.0000000000000000000001", 'd', 1e-22},
      {"0.00000000000000000000001", 'd', 1e-23},
      {"123456789012345678", 'q', 0, 123456789012345678},
      {"-1234567890123456789", 'q', 0, -1234567890123456789},
  };
  // A case with typeCode 0 must yield null and log exactly one line whose trace gives the offset
  // where the failing number starts, such as 4 inside a list after "1, ". Otherwise the kind is
  // checked, and a double is compared by its bits, so -1e-400 passes only if it reads as -0.0 with
  // its sign kept.
  for (const Case& c : cases) {
    LogCapture log;
    BKValue value = U::parseJSON(c.text);
    if (c.typeCode == 0) {
      EXPECT_TRUE(value.isNull()) << c.text;
      std::vector<std::string> expected = {"JSON deserialization failed. Error trace is: " +
                                           std::string(c.trace)};
      EXPECT_EQ(log.lines(), expected) << c.text;
      continue;
    }
    ASSERT_TRUE(value.isNumber()) << c.text;
    EXPECT_EQ(value.number().typeCode(), c.typeCode) << c.text;
    if (c.typeCode == 'd') {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(value.number().doubleValue()),
                std::bit_cast<std::uint64_t>(c.real))
          << c.text << " read as " << value.number().stringValue();
    } else {
      EXPECT_EQ(value.number().longLongValue(), c.integer) << c.text;
    }
    EXPECT_TRUE(log.lines().empty()) << c.text;
  }
}

// A key given twice keeps its last value, whatever the key's length and
// however it was spelt.
TEST(JSONTextTest, RepeatedKeysKeepTheirLastValue) {
  // {"key0":0,...} with "key7" given again last, and the map it reads as.
  auto many = [](int count) {
    // keys lists key0 up to key(count-1) without key7. The input puts key7 first and again at the
    // end, while the expected text has key7 only at the end: when parsing, the later of two equal
    // keys wins both the value and the position, unlike BKMap::set.
    std::string keys;
    for (int i = 0; i < count; ++i) {
      if (i != 7) keys += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    return std::pair("{\"key7\":7," + keys + "\"key7\":\"last\"}",
                     "{" + keys + "\"key7\":\"last\"}");
  };
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {R"({"a":1,"b":2,"a":3})", R"({"b":2,"a":3})"},
      {R"({"abc":1,"abcd":2,"abc":3})", R"({"abcd":2,"abc":3})"},
      {R"({"abcdefg":1,"abcdefgh":2,"abcdefgh":3,"abcdefghi":4})",
       R"({"abcdefg":1,"abcdefgh":3,"abcdefghi":4})"},
      {R"({"abcdefghijklmnopq":1,"abcdefghijklmnopr":2,"abcdefghijklmnopq":3})",
       R"({"abcdefghijklmnopr":2,"abcdefghijklmnopq":3})"},
      {R"({"ab":1,"a\u0062":2})", R"({"ab":2})"},
      {R"({"":1,"x":{"":2,"":3},"":4})", R"({"x":{"":3},"":4})"},
      {many(12).first, many(12).second},
      {many(30).first, many(30).second},
      {many(40).first, many(40).second},
  };
  // The plain parse and the decoding parse must both give the same written text, so both readers
  // apply the same rule for repeated keys.
  for (const Case& c : cases) {
    for (bool typed : {false, true}) {
      BKValue value = typed ? U::decodeJSON(c.text) : U::parseJSON(c.text);
      ASSERT_TRUE(value.isMap()) << c.text;
      EXPECT_EQ(U::serializeToJSON(value), c.written) << c.text;
    }
  }
}

// Decimals of every length the short forms cover read as the general
// conversion reads them.
TEST(JSONTextTest, ShortDecimalsReadAsTheGeneralConversionReadsThem) {
  // A fixed seed keeps the 20000 inputs the same on every run. Each text takes up to 17 leading
  // digits and splices in "0." at a random point after the first digit (at the start for a single
  // digit), so 123 may become 10.23. It then adds 0 to 21 zeros and a final 7, sometimes with a
  // minus sign, and std::from_chars gives the expected double.
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 17);
    const int fraction = 1 + static_cast<int>(random() % 22);
    std::string text = std::to_string(random() % 1000000000000000000ULL).substr(0, digits);
    text.insert(text.size() > 1 ? 1 + random() % (text.size() - 1) : 0, "0.");
    text += std::string(static_cast<size_t>(random() % fraction), '0') + "7";
    if (random() % 2) text.insert(0, "-");
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    BKValue value = U::parseJSON(text);
    ASSERT_TRUE(value.isNumber()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(value.number().doubleValue()),
              std::bit_cast<std::uint64_t>(expected))
        << text;
  }
}

// A high surrogate without its low half is reported at its own escape. A lone low surrogate is
// caught only when its string ends, at the offset just past the closing quote, unless a bad high
// surrogate after it is met first. A trailing NUL byte counts as extra content at offset 3.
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
      // Lone surrogates, which no UTF-8 text can hold, in strings and keys.
      {R"(["\udecf"])", "The surrogate pair in string is invalid. (at offset 9)"},
      {R"({"\udc00":1})", "The surrogate pair in string is invalid. (at offset 9)"},
      {R"(["ok \udfff tail"])", "The surrogate pair in string is invalid. (at offset 17)"},
      {R"(["\udc00\ud800"])", "The surrogate pair in string is invalid. (at offset 8)"},
      {R"(["\ud800x"])", "The surrogate pair in string is invalid. (at offset 2)"},
      {R"(["\ud800\u0041"])", "The surrogate pair in string is invalid. (at offset 2)"},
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

// For 100000 nested lists the trace reports offset 513, just past the first bracket that exceeds
// 512 levels, so the parse ends there. Deep objects given to decodeJSON are refused with a single
// log line. Exactly kMaxJSONDepth levels still parse and write back, and one level more does not.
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

// Dates, bytes, infinities and NaN have no JSON form, whether nested or at the top, so
// serializeToJSON throws the same argument exception for each instead of writing text.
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

// cacheKeyForObject sorts map keys in byte order, so B, _ and a come out in that order. It writes
// a comma after every list element and map member, trailing ones included, while empty containers
// stay [] and {}; bools and unsigned 7 print as in JSON.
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

// Thirty keys inserted in opposite orders must give the same key text, because the key form sorts
// members instead of following insertion order.
TEST(JSONTextTest, CacheKeyIgnoresInsertionOrder) {
  BKValue forward = BKValue::makeMap();
  BKValue backward = BKValue::makeMap();
  for (int i = 0; i < 30; ++i) forward.map()->set("key" + std::to_string(i), i);
  for (int i = 29; i >= 0; --i) backward.map()->set("key" + std::to_string(i), i);
  EXPECT_EQ(U::cacheKeyForObject(forward), U::cacheKeyForObject(backward));
}

}  // namespace
}  // namespace humvolt
