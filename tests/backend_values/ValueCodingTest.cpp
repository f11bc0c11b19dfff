/*
 * Tests for the conversions in BKInternalUtils between typed BKValues and their wire forms. These
 * cover ISO date text in UTC at two precisions, base64, the tagged maps that encodeObject writes
 * and that decodeObject and decodeJSON read back, bottom-up traversal, number addition that keeps
 * the first operand's type, and the class checks for object values and queries. The date
 * formatting and encoding tests run inside FarTimeZone, so any use of local time would show in the
 * output. Many cases go through both decodeObject over a parsed value and the single-pass
 * decodeJSON, which must agree, down to the exception text.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>

#include "backend/BKACL.hpp"
#include "backend/BKFile.hpp"
#include "backend/BKGeoPoint.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {
namespace {

using U = BKInternalUtils;
using namespace std::chrono;

// Builds a UTC time point from calendar fields with chrono's civil calendar, cast to BKDate's
// duration, so the tests need no time zone or C time functions.
BKDate Utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  return time_point_cast<BKDate::duration>(sys_days{year{y} / month{mo} / day{d}} + hours{h} +
                                           minutes{mi} + seconds{s} + milliseconds{ms});
}

// Runs the body with the process time zone set to something far from UTC.
class FarTimeZone {
 public:
  // Saves any existing TZ value so the destructor can restore it, or remove TZ if none was set;
  // tzset makes the C library read the variable again each time it changes.
  FarTimeZone() {
    const char* old = getenv("TZ");
    if (old) saved_ = old, hadOld_ = true;
    setenv("TZ", "Pacific/Kiritimati", 1);
    tzset();
  }
  ~FarTimeZone() {
    if (hadOld_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool hadOld_ = false;
};

// Precise text carries milliseconds and imprecise text drops them, so parsing imprecise text gives
// the date floored to whole seconds. The 1969 case checks that a time before 1970 keeps its 999
// milliseconds.
TEST(DateFormatTest, PreciseAndImpreciseTextInUTC) {
  FarTimeZone zone;
  struct Case {
    BKDate date;
    const char* precise;
    const char* imprecise;
  } cases[] = {
      {Utc(2014, 3, 7, 23, 5, 9, 42), "2014-03-07T23:05:09.042Z", "2014-03-07T23:05:09Z"},
      {Utc(1970, 1, 1, 0, 0, 0, 0), "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00Z"},
      {Utc(1969, 12, 31, 23, 59, 59, 999), "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59Z"},
      {Utc(2000, 2, 29, 12, 0, 0, 1), "2000-02-29T12:00:00.001Z", "2000-02-29T12:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(U::stringFromPreciseDate(c.date), c.precise);
    EXPECT_EQ(U::stringFromImpreciseDate(c.date), c.imprecise);
    EXPECT_EQ(U::preciseDateFromString(c.precise), c.date) << c.precise;
    EXPECT_EQ(U::impreciseDateFromString(c.imprecise), floor<seconds>(c.date)) << c.imprecise;
  }
  // A finer time point becomes a date by cutting toward the past.
  EXPECT_EQ(U::stringFromPreciseDate(
                floor<BKDate::duration>(Utc(2014, 1, 1, 0, 0, 0, 5) + microseconds(999))),
            "2014-01-01T00:00:00.005Z");
  // One microsecond before 1970 floors to the previous millisecond, so the text is 23:59:59.999 of
  // the day before, not the epoch itself.
  EXPECT_EQ(U::stringFromPreciseDate(
                floor<BKDate::duration>(Utc(1970, 1, 1, 0, 0, 0, 0) - microseconds(1))),
            "1969-12-31T23:59:59.999Z");
}

// Each ISO text inside a Date tagged map decodes to the given count of milliseconds since 1970.
// Encoding that date and writing it out yields the identical JSON, from year 0000 through 9999 and
// at the two edges the case comments name.
TEST(DateFormatTest, EveryYearTheFormatSpellsRoundTrips) {
  struct Case {
    const char* iso;
    long long millisecondsSince1970;
  } cases[] = {
      {"0000-01-01T00:00:00.000Z", -62167219200000},
      {"1677-09-21T00:12:43.145Z", -9223372036855},  // a nanosecond clock's first day
      {"1600-02-29T12:00:00.000Z", -11670955200000},
      {"1970-01-01T00:00:00.000Z", 0},
      {"2262-04-11T23:47:16.855Z", 9223372036855},  // its last
      {"9999-12-31T23:59:59.999Z", 253402300799999},
  };
  for (const Case& c : cases) {
    std::string json = std::string(R"({"__type":"Date","iso":")") + c.iso + "\"}";
    BKValue decoded = U::decodeJSON(json);
    ASSERT_TRUE(decoded.isDate()) << c.iso;
    EXPECT_EQ(decoded.date().time_since_epoch().count(), c.millisecondsSince1970) << c.iso;
    EXPECT_EQ(U::serializeToJSON(U::encodeObject(decoded, false, false)), json) << c.iso;
  }
}

// Dates from year 10000 on, or before year 0000, cannot be written with four year digits. Both
// formatters therefore throw with the millisecond count in the message, encodeObject throws for
// such a date even inside a list, and parsing refuses five-digit or negative years.
TEST(DateFormatTest, DatesOutsideTheYearsTheFormatSpellsAreRefused) {
  const BKDate cases[] = {
      BKDate{sys_days{year{10000} / 1 / 1}},
      BKDate{sys_days{year{0} / 1 / 1}} - milliseconds(1),
      BKDate{BKDate::duration::max()},
      BKDate{BKDate::duration::min()},
  };
  for (const BKDate& date : cases) {
    const std::string expected = "Date out of range (years 0000 to 9999): " +
                                 std::to_string(date.time_since_epoch().count()) + " ms since 1970";
    for (bool precise : {true, false}) {
      try {
        precise ? U::stringFromPreciseDate(date) : U::stringFromImpreciseDate(date);
        ADD_FAILURE() << expected;
      } catch (const BKInvalidArgumentException& e) {
        EXPECT_EQ(e.what(), expected);
      }
    }
    EXPECT_THROW(U::encodeObject(BKValue::makeList({BKValue(date)}), false, false),
                 BKInvalidArgumentException);
  }
  for (const char* text : {"10000-01-01T00:00:00.000Z", "-001-01-01T00:00:00.000Z"}) {
    EXPECT_FALSE(U::preciseDateFromString(text)) << text;
  }
}

// Parsing needs the exact precise layout, a real calendar day, and hours, minutes and seconds in
// range, with nothing before or after; each mismatch yields an empty result. The imprecise parser
// likewise refuses text with milliseconds or without Z.
TEST(DateFormatTest, TextThatDoesNotMatchGivesNoDate) {
  const char* precise[] = {
      "",
      "2014-03-07T23:05:09Z",      // imprecise form
      "2014-03-07T23:05:09.042",   // no Z
      "2014-03-07 23:05:09.042Z",  // no T
      "2014-03-07T23:05:09.42Z",   // two-digit milliseconds
      "2014-02-30T00:00:00.000Z",  // no such day
      "2014-13-01T00:00:00.000Z",  // no such month
      "2014-03-07T24:00:00.000Z",  // no such hour
      "2014-03-07T23:60:00.000Z",
      "2014-03-07T23:05:60.000Z",
      "2014-03-07T23:05:09.042Z ",  // trailing text
      "20x4-03-07T23:05:09.042Z",
      "2014-03-07T23:05:09.042+01:00",
  };
  for (const char* text : precise) EXPECT_FALSE(U::preciseDateFromString(text)) << text;
  EXPECT_FALSE(U::impreciseDateFromString("2014-03-07T23:05:09.042Z"));
  EXPECT_FALSE(U::impreciseDateFromString("2014-03-07T23:05:09"));
}

// Uses the standard alphabet with = padding up to a multiple of four characters. Each case decodes
// back to its bytes, and 200 bytes encode on a single line with no line break inserted.
TEST(Base64Test, EncodesWithPaddingAndNoLineBreaks) {
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xfe", 3), "+//+"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(U::base64EncodedString(c.bytes), c.text);
    BKBytes decoded = U::dataFromBase64String(c.text);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.bytes) << c.text;
  }
  std::string long_(200, 'x');
  EXPECT_EQ(U::base64EncodedString(long_).find('\n'), std::string::npos);
}

// Decoding ignores every character outside the alphabet and needs no padding, so each case's
// result follows from how many alphabet characters remain in its last group.
TEST(Base64Test, DecoderSkipsCharactersOutsideTheAlphabet) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {" Z m 9 v ", "foo"},
      {"Zm9vYg", "foob"},    // final group of two: one byte
      {"Zm9vYmE", "fooba"},  // final group of three: two bytes
      {"Zm9vY", "foo"},      // a lone final character gives nothing
      {"Zm=9v", "foo"},      // padding in the middle is skipped like any other
      {"*!?", ""},
  };
  for (const Case& c : cases) {
    BKBytes decoded = U::dataFromBase64String(c.text);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.bytes) << c.text;
  }
}

// encodeObject turns dates, bytes, geo points and ACLs into tagged maps, recursing into lists and
// maps, and leaves plain values as they are. Dates use the precise UTC form even under
// FarTimeZone, and the ACL is written as its access map, with * for public read.
TEST(ValueEncodingTest, TypedValuesBecomeTaggedMaps) {
  FarTimeZone zone;
  auto point = BKGeoPoint::geoPointWithLatitude(12.5, -45.25);
  auto acl = BKACL::ACL();
  acl->setPublicReadAccess(true);
  BKValue value = BKValue::makeMap({
      {"when", BKValue::makeList(
                   {BKValue(Utc(2014, 3, 7, 23, 5, 9, 42)), BKValue(Utc(2015, 1, 1, 0, 0, 0, 0))})},
      {"blob", BKValue(BKBytes{'h', 'i'})},
      {"where", BKValue(point)},
      {"ACL", BKValue(acl)},
      {"plain", BKValue::makeList({1, "s", nullptr, true})},
  });
  BKValue encoded = U::encodeObject(value, false, true);
  EXPECT_EQ(U::serializeToJSON(encoded),
            R"({"when":[{"__type":"Date","iso":"2014-03-07T23:05:09.042Z"},)"
            R"({"__type":"Date","iso":"2015-01-01T00:00:00.000Z"}],)"
            R"("blob":{"__type":"Bytes","base64":"aGk="},)"
            R"("where":{"__type":"GeoPoint","latitude":12.5,"longitude":-45.25},)"
            R"("ACL":{"*":{"read":true}},)"
            R"("plain":[1,"s",null,true]})");
  // Encoding builds new containers and leaves the value alone.
  EXPECT_NE(encoded.identity(), value.identity());
  EXPECT_TRUE(value.get("when").list()->at(0).isDate());
}

// A map holding each kind that has a tagged form must come back equal to the original through both
// routes: decodeObject over the parsed text and the single-pass decodeJSON.
TEST(ValueEncodingTest, DecodingRoundTripsEveryKindThatHasAForm) {
  BKValue value = BKValue::makeMap({
      {"date", BKValue(Utc(2014, 3, 7, 23, 5, 9, 42))},
      {"bytes", BKValue(BKBytes{0, 1, 2, 253, 254, 255})},
      {"list", BKValue::makeList({1.5, "x", BKValue::makeMap({{"n", nullptr}})})},
      {"flag", false},
  });
  std::string text = U::serializeToJSON(U::encodeObject(value, true, true));
  BKValue decoded = U::decodeObject(U::parseJSON(text));
  EXPECT_EQ(decoded, value);
  EXPECT_EQ(U::decodeJSON(text), value);

  // Latitude -90 is accepted as the lower bound, and the integer JSON numbers come back as
  // doubles.
  BKValue geo = U::decodeJSON(R"({"__type":"GeoPoint","latitude":-90,"longitude":179.5})");
  ASSERT_TRUE(geo.isGeoPoint());
  EXPECT_EQ(geo.geoPoint()->latitude(), -90.0);
  EXPECT_EQ(geo.geoPoint()->longitude(), 179.5);
}

// Files decode from the reply's text as they stream past and, top-down,
// from a parsed map; both give the same name and URL.
TEST(ValueEncodingTest, FilesDecodeTheirNameAndURLWhenTheyAreStrings) {
  using Text = std::optional<std::string>;
  struct Case {
    const char* json;
    Text name;
    Text url;
  } cases[] = {
      {R"({"__type":"File","name":"a.png","url":"http://f.example/a.png"})", "a.png",
       "http://f.example/a.png"},
      {R"({"url":"http://f.example/\"q\"","name":"a \u00e9.png","__type":"File"})",
       "a \xC3\xA9.png", "http://f.example/\"q\""},
      {R"({"__type":"File","name":"old","name":"new","url":"u"})", "new", "u"},
      {R"({"__type":"File","name":7,"url":["u"]})", std::nullopt, std::nullopt},
      {R"({"__type":"File","name":"only-a-name-longer-than-inline-text"})",
       "only-a-name-longer-than-inline-text", std::nullopt},
  };
  // Each JSON goes through both decodeJSON and decodeObject over parseJSON. The name and url are
  // set only when their member is a string, a repeated name keeps its last value, and a name
  // without a url leaves url empty.
  for (const Case& c : cases) {
    for (const BKValue& file : {U::decodeJSON(c.json), U::decodeObject(U::parseJSON(c.json))}) {
      ASSERT_TRUE(file.isFile()) << c.json;
      EXPECT_EQ(file.file()->name(), c.name) << c.json;
      EXPECT_EQ(file.file()->url(), c.url) << c.json;
    }
  }
}

// A Date map with a bad or missing iso decodes to null, not an exception. Members are found by key
// wherever they sit, and a repeated iso uses its last value. Containers are decoded at any depth,
// but a map with an unknown or non-string tag is returned whole, without decoding its members.
TEST(ValueEncodingTest, DecodingEdgeCases) {
  struct Case {
    const char* json;
    BKValue expected;
  } cases[] = {
      {R"({"__type":"Date","iso":"not a date"})", BKValue()},
      {R"({"__type":"Date"})", BKValue()},
      {R"({"__type":"Bytes","base64":"aG\nk="})", BKValue(BKBytes{'h', 'i'})},
      {R"([{"__type":"Date","iso":"1970-01-01T00:00:01.000Z"}])",
       BKValue::makeList({BKValue(BKDate(seconds(1)))})},
      // An unknown type stays a map, and so does a date inside it.
      {R"({"__type":"Mystery","d":{"__type":"Date","iso":"1970-01-01T00:00:01.000Z"}})",
       BKValue::makeMap(
           {{"__type", "Mystery"},
            {"d", BKValue::makeMap({{"__type", "Date"}, {"iso", "1970-01-01T00:00:01.000Z"}})}})},
      {R"({"__type":7,"x":1})", BKValue::makeMap({{"__type", 7}, {"x", 1}})},
      // The same when the unknown tag comes after the typed member.
      {R"({"d":{"__type":"Date","iso":"1970-01-01T00:00:01.000Z"},"__type":"Mystery"})",
       BKValue::makeMap(
           {{"d", BKValue::makeMap({{"__type", "Date"}, {"iso", "1970-01-01T00:00:01.000Z"}})},
            {"__type", "Mystery"}})},
      // A geo point that would not decode is never looked at inside an unknown type.
      {R"({"g":{"__type":"GeoPoint","latitude":"x"},"__type":"Mystery"})",
       BKValue::makeMap({{"g", BKValue::makeMap({{"__type", "GeoPoint"}, {"latitude", "x"}})},
                         {"__type", "Mystery"}})},
      {R"({"iso":"1970-01-01T00:00:01.000Z","__type":"Date"})", BKValue(BKDate(seconds(1)))},
      {R"({"__type":"Date","iso":"bad","iso":"1970-01-01T00:00:02.000Z"})",
       BKValue(BKDate(seconds(2)))},
      {R"({"a":[{"b":{"__type":"Bytes","base64":"AQ=="}}]})",
       BKValue::makeMap(
           {{"a", BKValue::makeList({BKValue::makeMap({{"b", BKValue(BKBytes{1})}})})}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(U::decodeObject(U::parseJSON(c.json)), c.expected) << c.json;
    EXPECT_EQ(U::decodeJSON(c.json), c.expected) << c.json;
  }
  // An unknown type is handed back as the very same map.
  BKValue mystery = U::parseJSON(R"({"__type":"Mystery"})");
  EXPECT_EQ(U::decodeObject(mystery).identity(), mystery.identity());
}

// A typed map holding a great many other keys decodes in time linear in its
// size (a lookup per key that scanned the members made this quadratic: over
// minutes for maps like these under the sanitizers). Also the plain and the unknown-tag forms, and
// a map that repeats all its keys.
TEST(ValueEncodingTest, MapsWithVeryManyKeysDecode) {
  // manyKeys writes head and then kKeys members, k0 to k29999, repeats times with r as the value.
  // With 2 repeats every key appears twice and keeps the last value, 1, so the map holds kKeys
  // keys plus the one from head.
  constexpr int kKeys = 30000;
  auto manyKeys = [](const std::string& head, int repeats) {
    std::string text = "{" + head;
    for (int r = 0; r < repeats; ++r) {
      for (int i = 0; i < kKeys; ++i)
        text += ",\"k" + std::to_string(i) + "\":" + std::to_string(r);
    }
    return text + "}";
  };
  // The typed maps must still find their tag and fields among 30000 unrelated keys and decode to a
  // geo point and a date.
  BKValue point = U::decodeJSON(manyKeys(R"("__type":"GeoPoint","latitude":1.5,"longitude":2)", 1));
  ASSERT_TRUE(point.isGeoPoint());
  EXPECT_EQ(point.geoPoint()->latitude(), 1.5);
  EXPECT_EQ(point.geoPoint()->longitude(), 2.0);

  BKValue date = U::decodeJSON(manyKeys(R"("__type":"Date","iso":"1970-01-01T00:00:01.000Z")", 1));
  EXPECT_EQ(date, BKValue(BKDate(seconds(1))));

  for (const char* head : {R"("__type":"Mystery")", R"("first":true)"}) {
    BKValue map = U::decodeJSON(manyKeys(head, 2));
    ASSERT_TRUE(map.isMap()) << head;
    EXPECT_EQ(map.map()->size(), static_cast<size_t>(kKeys) + 1) << head;
    EXPECT_EQ(map.get("k12345"), BKValue(1)) << head;
    // And top-down, over the parsed map.
    BKValue decoded = U::decodeObject(U::parseJSON(manyKeys(head, 1)));
    EXPECT_EQ(decoded.get("k29999"), BKValue(0)) << head;
  }

  // Building one key by key, and top-down decoding of a typed one.
  BKMap built;
  // Setting k7 again replaces it, so the size stays kKeys. The GeoPoint tag and fields are added
  // after 30000 other keys, and decodeObject must find them in a map that was built without a
  // parse.
  for (int i = 0; i < kKeys; ++i) built.set("k" + std::to_string(i), i);
  built.set("k7", -7);
  EXPECT_EQ(built.size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(built.get("k7"), BKValue(-7));
  built.set("__type", "GeoPoint");
  built.set("latitude", 3);
  built.set("longitude", 4);
  BKValue typed = U::decodeObject(BKValue(std::make_shared<BKMap>(built)));
  ASSERT_TRUE(typed.isGeoPoint());
  EXPECT_EQ(typed.geoPoint()->latitude(), 3.0);
}

// Each message names the field and the class of the value found, so a missing longitude reports
// NSNull, and latitude 90 is refused as out of range. Both routes must throw the same text; when
// longitude is given twice, the last value, a string, is the one checked.
TEST(ValueEncodingTest, GeoPointWithBadFieldsRaisesWhileDecoding) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"__type":"GeoPoint","latitude":"1","longitude":2})",
       "invalid latitude type passed: NSString"},
      {R"({"__type":"GeoPoint","latitude":1})", "invalid longitude type passed: NSNull"},
      {R"({"__type":"GeoPoint","latitude":90,"longitude":0})",
       "latitude out of range (expect [-90.0, 90.0): 90.000000"},
      // The members of a typed map are not decoded first.
      {R"({"__type":"GeoPoint","longitude":1,)"
       R"("latitude":{"__type":"Date","iso":"1970-01-01T00:00:01.000Z"}})",
       "invalid latitude type passed: NSDictionary"},
      {R"([{"p":{"__type":"GeoPoint","latitude":1,"longitude":true,"longitude":"w"}}])",
       "invalid longitude type passed: NSString"},
  };
  for (const Case& c : cases) {
    for (bool onePass : {false, true}) {
      try {
        if (onePass) {
          U::decodeJSON(c.json);
        } else {
          U::decodeObject(U::parseJSON(c.json));
        }
        ADD_FAILURE() << c.json;
      } catch (const BKInvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), c.message) << c.json << (onePass ? " (one pass)" : "");
      }
    }
  }
}

// traverseObject calls the function on children before their container, in insertion order, so the
// numbers come before their list and the string comes before the map. A non-null result replaces
// the element, and containers are rebuilt, so the result is a new map while inner still holds 1
// and 2.
TEST(ValueEncodingTest, TraversalRebuildsContainersBottomUp) {
  BKValue inner = BKValue::makeList({1, 2});
  BKValue value = BKValue::makeMap({{"a", inner}, {"b", "keep"}});
  std::vector<std::string> visits;
  BKValue result = U::traverseObject(value, [&](const BKValue& v) -> BKValue {
    visits.push_back(v.className());
    if (v.isNumber()) return BKValue(v.number().intValue() * 10);
    if (v.isString()) return BKValue();  // null: the element stays as it was
    return v;
  });
  std::vector<std::string> expected = {"NSNumber", "NSNumber", "NSArray", "NSString",
                                       "NSDictionary"};
  EXPECT_EQ(visits, expected);
  EXPECT_EQ(result, BKValue::makeMap({{"a", BKValue::makeList({10, 20})}, {"b", "keep"}}));
  EXPECT_NE(result.identity(), value.identity());
  EXPECT_EQ(inner, BKValue::makeList({1, 2}));  // the original is untouched
}

// addNumber reads the second operand in the first operand's type and wraps as that type does, so
// unsigned char 255 plus 1 is 0 and signed char 127 plus 1 is -128. A bool sum is true when it is
// nonzero, and 2.9 added to an int counts as 2, giving 3.
TEST(ValueEncodingTest, AddNumberKeepsTheFirstType) {
  struct Case {
    BKNumber first, second;
    BKNumber sum;
    char code;
  } cases[] = {
      {BKNumber(true), BKNumber(true), BKNumber(true), 'B'},
      {BKNumber(false), BKNumber(false), BKNumber(false), 'B'},
      {BKNumber(false), BKNumber(2), BKNumber(true), 'B'},
      {BKNumber(static_cast<unsigned char>(255)), BKNumber(1), BKNumber(0), 'C'},
      {BKNumber(static_cast<signed char>(127)), BKNumber(1), BKNumber(-128), 'c'},
      {BKNumber(static_cast<short>(32767)), BKNumber(1), BKNumber(-32768), 's'},
      {BKNumber(static_cast<unsigned short>(0)), BKNumber(-1), BKNumber(65535), 'S'},
      {BKNumber(2147483647), BKNumber(1), BKNumber(-2147483647 - 1), 'i'},
      {BKNumber(4294967295u), BKNumber(2), BKNumber(1), 'I'},
      {BKNumber(9223372036854775807LL), BKNumber(1), BKNumber(-9223372036854775807LL - 1), 'q'},
      {BKNumber(18446744073709551615ULL), BKNumber(1), BKNumber(0), 'Q'},
      {BKNumber(1), BKNumber(2.9), BKNumber(3), 'i'},  // read in the first's type
      {BKNumber(1.5), BKNumber(2), BKNumber(3.5), 'd'},
      {BKNumber(1.5f), BKNumber(0.25), BKNumber(1.75f), 'f'},
  };
  for (const Case& c : cases) {
    BKNumber sum = U::addNumber(c.first, c.second);
    EXPECT_EQ(sum.typeCode(), c.code) << c.first.stringValue() << "+" << c.second.stringValue();
    EXPECT_EQ(sum, c.sum) << c.first.stringValue() << "+" << c.second.stringValue();
  }
}

// Each kind goes through the three checks and isContainerClass, and a refused value must give a
// message naming its class. Per the expected strings, every kind here passes the value check.
// Equality queries refuse bytes, lists, maps and ACLs, ordering accepts only numbers, strings and
// dates, and lists, maps, geo points and ACLs count as containers.
TEST(ValueKindsTest, ChecksAcceptTheirKindsAndNameTheOthers) {
  BKValue kinds[] = {BKValue(),
                     BKValue(1),
                     BKValue("s"),
                     BKValue(BKDate{}),
                     BKValue(BKBytes{}),
                     BKValue::makeList(),
                     BKValue::makeMap(),
                     BKValue(BKGeoPoint::geoPoint()),
                     BKValue(BKACL::ACL())};
  // Per kind: valid value, equality query, ordering query, container.
  const char* expected[] = {"1100", "1110", "1110", "1110", "1000", "1001", "1001", "1101", "1001"};
  for (size_t i = 0; i < std::size(kinds); ++i) {
    const BKValue& value = kinds[i];
    std::string got;
    // accepted returns '1' when the check passes. When it throws, it first matches the message
    // against the format filled with the class name, then returns '0'.
    auto accepted = [&](void (*check)(const BKValue&), const char* format) {
      try {
        check(value);
        return '1';
      } catch (const BKInvalidArgumentException& e) {
        char message[128];
        std::snprintf(message, sizeof message, format, value.className());
        EXPECT_STREQ(e.what(), message);
        return '0';
      }
    };
    got += accepted(&U::assertValidClassForValue, "BKObject values may not have class: %s");
    got += accepted(&U::assertValidClassForQuery, "Cannot do a comparison query for type: %s");
    got += accepted(&U::assertValidClassForOrdering,
                    "Cannot do a query that requires ordering for type: %s");
    got += U::isContainerClass(value) ? '1' : '0';
    EXPECT_EQ(got, expected[i]) << value.className();
  }
}

}  // namespace
}  // namespace humvolt
