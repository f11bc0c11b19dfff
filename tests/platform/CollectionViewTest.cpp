/*
 * Drives CollectionView with NumberedGrid, which serves as both data source and flow-layout
 * delegate. reloadData takes the item count, then a cell and a size for each row, and cells come
 * from the factory registered for the reuse identifier. The tests check cell reuse across reloads,
 * the reload counter, selection through tapItem, and the logic_error thrown when no factory is
 * registered.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/ui/CollectionView.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/Label.hpp"

namespace humvolt {
namespace {

// A grid whose items show their number in a label tagged 1.
class NumberedGrid : public CollectionViewDataSource, public CollectionViewDelegateFlowLayout {
 public:
  // Every section reports the same count. Only section 0 exists, as the sections() size check in
  // the first test shows.
  std::int64_t collectionViewNumberOfItemsInSection(CollectionView&, std::int64_t) override {
    return count;
  }
  std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(
      CollectionView& view, IndexPath path) override {
    auto cell = view.dequeueReusableCellWithReuseIdentifier("cell", path);
    cell->viewWithTag<Label>(1)->setText(std::to_string(path.row));
    return cell;
  }
  Size collectionViewSizeForItemAtIndexPath(CollectionView&, IndexPath path) override {
    // Width grows with the row, so row 2 is 12 by 20.
    return {10.0 + static_cast<double>(path.row), 20};
  }
  void collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath path) override {
    selected.push_back(path.row);
  }

  std::int64_t count = 0;
  std::vector<std::int64_t> selected;
};

TEST(CollectionViewTest, ReloadAsksForEveryItemAndReusesCells) {
  NumberedGrid grid;
  CollectionView view;
  view.setDataSource(&grid);
  view.setDelegate(&grid);
  int made = 0;
  // The factory counts its calls, which shows how many cells were built rather than reused.
  view.registerCell("cell", [&made] {
    ++made;
    auto cell = std::make_shared<CollectionViewCell>("cell");
    cell->addSubview(1, std::make_shared<Label>());
    return cell;
  });

  grid.count = 3;
  view.reloadData();
  ASSERT_EQ(view.sections().size(), 1u);
  ASSERT_EQ(view.sections()[0].size(), 3u);
  EXPECT_EQ(view.sections()[0][2].cell->viewWithTag<Label>(1)->text(), "2");
  EXPECT_EQ(view.sections()[0][2].size, (CollectionViewDelegateFlowLayout::Size{12, 20}));
  // viewWithTag returns nullptr when the tagged view is not of the requested type.
  EXPECT_EQ(view.sections()[0][0].cell->viewWithTag<ImageView>(1), nullptr);  // not an image view
  EXPECT_EQ(made, 3);

  grid.count = 4;
  view.reloadData();  // three cells come back from the pool, one is new
  EXPECT_EQ(made, 4);
  EXPECT_EQ(view.reloadCount(), 2u);

  // Row 3 exists after the reload to 4 items. Row 4 and section 1 are out of range, so those taps
  // return false and never reach the delegate.
  EXPECT_TRUE(view.tapItem(IndexPath{0, 3}));
  EXPECT_FALSE(view.tapItem(IndexPath{0, 4}));
  EXPECT_FALSE(view.tapItem(IndexPath{1, 0}));
  EXPECT_EQ(grid.selected, std::vector<std::int64_t>{3});
  EXPECT_EQ(view.indexPathForSelectedItem(), (IndexPath{0, 3}));
}

// Dequeuing with no registered factory throws std::logic_error whose message names the identifier.
TEST(CollectionViewTest, DequeueWithoutAPrototypeIsAProgrammingError) {
  CollectionView view;
  try {
    view.dequeueReusableCellWithReuseIdentifier("customCell", IndexPath{0, 0});
    FAIL() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(
        error.what(),
        "could not dequeue a cell with identifier customCell: no cell is registered for it");
  }
}

}  // namespace
}  // namespace humvolt
