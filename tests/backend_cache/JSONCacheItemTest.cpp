/*
 * Tests BKJSONCacheItem, which pairs a BKValue with its JSON text and a 32-character digest. Equal
 * values built by either route must give equal items, and an in-place change anywhere inside a
 * value must make a later item differ from one built before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/internal/BKJSONCacheItem.hpp"

namespace humvolt {
namespace {

BKValue Sample() {
  return BKValue::makeMap({
      {"name", "humvolt"},
      {"levels", BKValue::makeList({1, 2.5, true, nullptr})},
      {"nested", BKValue::makeMap({{"deep", BKValue::makeList({"a"})}})},
  });
}

// The two items come from separate Sample() calls, one through the constructor and one through
// cacheFromObject, so equality rests on content and not on the value being shared.
TEST(JSONCacheItemTest, EqualValuesGiveEqualItemsWithTheDigestOfTheirJSON) {
  BKJSONCacheItem first(Sample());
  auto second = BKJSONCacheItem::cacheFromObject(Sample());
  EXPECT_TRUE(first.isEqualTo(*second));
  EXPECT_EQ(first.json(), second->json());
  EXPECT_EQ(first.hashValue().size(), 32u);
  EXPECT_EQ(BKJSONCacheItem(BKValue("")).hashValue(), "9d4568c009d203ab10e33ea9953a0264")
      << "MD5 of the JSON text \"\"";
}

TEST(JSONCacheItemTest, ChangingAnyNestedElementInPlaceChangesTheDigest) {
  struct Case {
    const char* what;
    // The value arrives by const reference, yet each lambda alters its contents through map() and
    // list().
    void (*change)(const BKValue& value);
  };
  const std::vector<Case> cases = {
      {"top-level string", [](const BKValue& v) { v.map()->set("name", "other"); }},
      {"list element", [](const BKValue& v) { (*v.map()->get("levels").list())[1] = 2.25; }},
      {"list length", [](const BKValue& v) { v.map()->get("levels").list()->push_back(nullptr); }},
      {"nested list element",
       [](const BKValue& v) { (*v.map()->get("nested").map()->get("deep").list())[0] = "b"; }},
      {"new key", [](const BKValue& v) { v.map()->set("extra", 0); }},
      {"bool to number", [](const BKValue& v) { (*v.map()->get("levels").list())[2] = 1; }},
  };
  for (const Case& c : cases) {
    // Names the case in any failure, since the expectation message shows only the two JSON texts.
    SCOPED_TRACE(c.what);
    BKValue value = Sample();
    // before is built ahead of the change and after behind it, so the test fails if before's
    // comparison reflects the later state of value.
    BKJSONCacheItem before(value);
    c.change(value);
    BKJSONCacheItem after(value);
    EXPECT_FALSE(before.isEqualTo(after)) << before.json() << " vs " << after.json();
  }
}

}  // namespace
}  // namespace humvolt
