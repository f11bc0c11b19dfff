/*
 * Unit tests for BKValue and BKMap. Lists and maps inside a BKValue are shared by every copy of
 * the value, while shallowCopy makes a new container. Maps keep insertion order and drop earlier
 * duplicates, equality follows each kind's rule, and numbers keep their C type code and text. Each
 * test builds its own values, with no shared fixture or state.
 */
#include <gtest/gtest.h>

#include <climits>

#include "backend/BKGeoPoint.hpp"
#include "backend/internal/BKValue.hpp"

namespace humvolt {
namespace {

// Copying a BKValue copies the reference, so pushing through alias grows list from 2 to 3
// elements. The shallow copy compares equal by content but has its own identity, and pushing a
// fourth element onto it leaves list at 3.
TEST(BKValueTest, ListsAreSharedByReference) {
  BKValue list = BKValue::makeList({1, "x"});
  BKValue alias = list;
  alias.list()->push_back(nullptr);
  EXPECT_EQ(list.list()->size(), 3u);
  EXPECT_EQ(list.identity(), alias.identity());
  BKValue copy = list.shallowCopy();
  EXPECT_NE(copy.identity(), list.identity());
  EXPECT_EQ(copy, list);
  copy.list()->push_back(2);
  EXPECT_EQ(list.list()->size(), 3u);
}

// Setting b again keeps its first position, so the order stays b, a, c. get on a missing key
// yields null, and erase returns false once the key is gone.
TEST(BKValueTest, MapsAreSharedByReferenceAndKeepInsertionOrder) {
  BKValue map = BKValue::makeMap({{"b", 1}, {"a", 2}});
  BKValue alias = map;
  alias.map()->set("c", 3);
  alias.map()->set("b", 4);  // replaced where it stands
  std::vector<std::string> expected = {"b", "a", "c"};
  EXPECT_EQ(map.map()->keys(), expected);
  EXPECT_EQ(map.get("b"), BKValue(4));
  EXPECT_TRUE(map.get("missing").isNull());
  EXPECT_TRUE(map.map()->erase("a"));
  EXPECT_FALSE(map.map()->erase("a"));
  EXPECT_EQ(map.map()->size(), 2u);
  (*map.map())["d"] = "new";
  EXPECT_EQ(map.get("d"), BKValue("new"));
}

TEST(BKValueTest, MapEqualityIgnoresOrder) {
  EXPECT_EQ(BKValue::makeMap({{"a", 1}, {"b", "x"}}), BKValue::makeMap({{"b", "x"}, {"a", 1}}));
  EXPECT_NE(BKValue::makeMap({{"a", 1}}), BKValue::makeMap({{"a", 1}, {"b", 2}}));
  EXPECT_NE(BKValue::makeMap({{"a", 1}}), BKValue::makeMap({{"a", 2}}));
}

// appendUnchecked does not look for an existing key, so k1 is held twice until removeDuplicateKeys
// runs. After that the size is back to count and k1 holds the value appended last.
TEST(BKValueTest, DuplicateKeysKeepTheLastValue) {
  for (int count : {3, 40}) {  // both the pairwise and the sorted path
    BKMap map;
    for (int i = 0; i < count; ++i) map.appendUnchecked("k" + std::to_string(i), i);
    map.appendUnchecked("k1", "last");
    map.removeDuplicateKeys();
    EXPECT_EQ(map.size(), static_cast<size_t>(count)) << count;
    EXPECT_EQ(map.get("k1"), BKValue("last")) << count;
  }
}

// A map made with room for its entries keeps working as any map once it
// outgrows that room, and its copies and moved-out contents outlive it.
TEST(BKValueTest, MapsMadeWithRoomBehaveAsAnyMap) {
  for (size_t room : {0, 1, 3, 40}) {
    for (int count : {0, 2, 3, 20, 41}) {  // within, at and past the room; indexed sizes
      SCOPED_TRACE(testing::Message() << "room " << room << ", " << count << " entries");
      std::shared_ptr<BKMap> map = BKMap::makeShared(room);
      // Each value is 40 characters of one letter, so the copy and the moves must carry real heap
      // text. key0 is then appended again as the one duplicate.
      for (int i = 0; i < count; ++i) {
        map->appendUnchecked("key" + std::to_string(i), std::string(40, 'a' + i % 26));
      }
      map->appendUnchecked("key0", "last");
      map->removeDuplicateKeys();
      BKMap copy = *map;
      BKMap moved = std::move(*map);
      map.reset();  // the room goes with the shared map
      BKMap assigned;
      assigned = std::move(moved);
      // With count 0 the only entry is the appended key0, giving size 1; otherwise the duplicate
      // was dropped and count entries remain.
      ASSERT_EQ(assigned.size(), static_cast<size_t>(count == 0 ? 1 : count));
      EXPECT_EQ(assigned.get("key0"), BKValue("last"));
      if (count > 1) {
        EXPECT_EQ(assigned.get("key1"), BKValue(std::string(40, 'b')));
        EXPECT_TRUE(assigned.erase("key1"));
        EXPECT_TRUE(assigned.get("key1").isNull());
        // The copy made before the moves still holds key1 after assigned erased it.
        EXPECT_EQ(copy.get("key1"), BKValue(std::string(40, 'b')));
      }
      assigned = copy;
      EXPECT_EQ(BKValue(std::make_shared<BKMap>(assigned)), BKValue(std::make_shared<BKMap>(copy)));
    }
  }
}

// Numbers compare by value across C types, so true equals 1 and 1 equals 1.0, but -1 and the
// largest unsigned 64-bit value differ. A string never equals a number, null never equals 0, and
// lists compare in order.
TEST(BKValueTest, EqualityByKind) {
  struct Case {
    BKValue a, b;
    bool equal;
  } cases[] = {
      {BKValue(), BKValue(nullptr), true},
      {BKValue(1), BKValue(1.0), true},
      {BKValue(true), BKValue(1), true},
      {BKValue(-1), BKValue(static_cast<unsigned long long>(ULLONG_MAX)), false},
      {BKValue("a"), BKValue(std::string("a")), true},
      {BKValue("1"), BKValue(1), false},
      {BKValue(BKBytes{1, 2}), BKValue(BKBytes{1, 2}), true},
      {BKValue::makeList({1, BKValue::makeList({2})}),
       BKValue::makeList({1, BKValue::makeList({2})}), true},
      {BKValue::makeList({1, 2}), BKValue::makeList({2, 1}), false},
      {BKValue(), BKValue(0), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.className() << " vs " << c.b.className();
  }
  // Typed values compare by identity.
  auto point = BKGeoPoint::geoPoint();
  EXPECT_EQ(BKValue(point), BKValue(point));
  EXPECT_NE(BKValue(point), BKValue(BKGeoPoint::geoPoint()));
}

TEST(BKValueTest, EmptyTypedPointerIsNull) {
  EXPECT_TRUE(BKValue(std::shared_ptr<BKGeoPoint>()).isNull());
  EXPECT_TRUE(BKValue(std::shared_ptr<BKList>()).isNull());
}

// typeCode reports a letter for the C type the number was built from. stringValue prints floating
// values in shortest form, so 0.1f reads 0.1 and 2.0 reads 2.
TEST(BKValueTest, NumbersRememberTheirCType) {
  struct Case {
    BKNumber number;
    char code;
    std::string text;
  } cases[] = {
      {BKNumber(true), 'B', "1"},
      {BKNumber(false), 'B', "0"},
      {BKNumber(static_cast<signed char>(-5)), 'c', "-5"},
      {BKNumber('A'), 'c', "65"},
      {BKNumber(static_cast<short>(-300)), 's', "-300"},
      {BKNumber(42), 'i', "42"},
      {BKNumber(42L), 'q', "42"},
      {BKNumber(-9223372036854775807LL - 1), 'q', "-9223372036854775808"},
      {BKNumber(static_cast<unsigned char>(255)), 'C', "255"},
      {BKNumber(static_cast<unsigned short>(65535)), 'S', "65535"},
      {BKNumber(4000000000u), 'I', "4000000000"},
      {BKNumber(18446744073709551615ULL), 'Q', "18446744073709551615"},
      {BKNumber(0.1f), 'f', "0.1"},
      {BKNumber(0.1), 'd', "0.1"},
      {BKNumber(2.0), 'd', "2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.number.typeCode(), c.code) << c.text;
    EXPECT_EQ(c.number.stringValue(), c.text) << c.code;
  }
  // Only a number built from bool is a bool. Conversion to integers truncates toward zero, and a
  // double beyond the range clamps to LLONG_MAX.
  EXPECT_EQ(BKValue(true).isBool(), true);
  EXPECT_EQ(BKValue(1).isBool(), false);
  EXPECT_EQ(BKNumber(2.9).intValue(), 2);
  EXPECT_EQ(BKNumber(-2.9).longLongValue(), -2);
  EXPECT_EQ(BKNumber(1e300).longLongValue(), LLONG_MAX);
}

TEST(BKValueTest, ClassNames) {
  EXPECT_STREQ(BKValue().className(), "NSNull");
  EXPECT_STREQ(BKValue(1).className(), "NSNumber");
  EXPECT_STREQ(BKValue("s").className(), "NSString");
  EXPECT_STREQ(BKValue(BKDate{}).className(), "NSDate");
  EXPECT_STREQ(BKValue(BKBytes{}).className(), "NSData");
  EXPECT_STREQ(BKValue::makeList().className(), "NSArray");
  EXPECT_STREQ(BKValue::makeMap().className(), "NSDictionary");
  EXPECT_STREQ(BKValue(BKGeoPoint::geoPoint()).className(), "BKGeoPoint");
}

}  // namespace
}  // namespace humvolt
