#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/IndexPath.hpp"

namespace humvolt {

class CollectionView;
class CollectionViewCell;

// What a collection view shows: sections of items and a cell for each. The
// item of an index path is its `row`. Main thread only.
class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual std::int64_t numberOfSectionsInCollectionView(CollectionView& view) { return 1; }
  virtual std::int64_t collectionViewNumberOfItemsInSection(CollectionView& view,
                                                            std::int64_t section) = 0;
  virtual std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(
      CollectionView& view, IndexPath path) = 0;
};

// The size of each item of a grid, and what happens when one is chosen.
// Main thread only.
class CollectionViewDelegateFlowLayout {
 public:
  struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
  };

  virtual ~CollectionViewDelegateFlowLayout() = default;
  virtual Size collectionViewSizeForItemAtIndexPath(CollectionView& view, IndexPath path) = 0;
  virtual void collectionViewDidSelectItemAtIndexPath(CollectionView& view, IndexPath path) {}
};

}  // namespace humvolt
