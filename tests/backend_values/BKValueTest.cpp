#include "backend/internal/BKValue.hpp"

#include <gtest/gtest.h>

namespace humvolt {
namespace {

TEST(BKValueTest, ListsAreSharedByReference) {
  BKValue list = BKValue::makeList({1, "x"});
  BKValue alias = list;
  alias.list()->push_back(nullptr);
  EXPECT_EQ(list.list()->size(), 3u);
  EXPECT_EQ(list.identity(), alias.identity());
  BKValue copy = list.shallowCopy();
  EXPECT_NE(copy.identity(), list.identity());
  EXPECT_EQ(copy, list);
}

}  // namespace
}  // namespace humvolt
