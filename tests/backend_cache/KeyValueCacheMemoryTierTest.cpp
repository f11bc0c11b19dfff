#include <gtest/gtest.h>

#include "backend/internal/BKKeyValueCacheMemoryTier.hpp"

namespace humvolt {
namespace {

TEST(KeyValueCacheMemoryTierTest, DropsTheLeastRecentlyUsedEntriesPastItsByteBudget) {
  BKKeyValueCacheMemoryTier tier(/*maxBytes=*/10);  // key + value bytes
  tier.set("a", {"1234", 1});                       // 5 bytes
  tier.set("b", {"1234", 2});                       // 10 bytes
  ASSERT_TRUE(tier.get("a"));                       // a is now the most recent
  tier.set("c", {"12", 3});                         // 13 bytes: b goes
  EXPECT_TRUE(tier.get("a"));
  EXPECT_FALSE(tier.get("b"));
  EXPECT_EQ(tier.get("c")->value, "12");
  EXPECT_EQ(tier.bytes(), 8u);

  // An entry larger than the whole budget is kept alone rather than dropped.
  tier.set("huge", {std::string(50, 'x'), 4});
  EXPECT_EQ(tier.count(), 1u);
  EXPECT_TRUE(tier.get("huge"));
}

TEST(KeyValueCacheMemoryTierTest, ReplacingRemovingAndClearingKeepTheAccountsRight) {
  BKKeyValueCacheMemoryTier tier;
  tier.set("k", {"long value", 1});
  tier.set("k", {"v", 2});
  EXPECT_EQ(tier.get("k")->creationTime, 2);
  EXPECT_EQ(tier.bytes(), 2u);
  tier.remove("k");
  tier.remove("absent");
  EXPECT_EQ(tier.count(), 0u);
  EXPECT_EQ(tier.bytes(), 0u);
  tier.set("x", {"y", 1});
  tier.clear();
  EXPECT_FALSE(tier.get("x"));
  EXPECT_EQ(tier.bytes(), 0u);
}

}  // namespace
}  // namespace humvolt
