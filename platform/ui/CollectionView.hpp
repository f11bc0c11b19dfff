#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/CollectionViewCell.hpp"
#include "platform/ui/CollectionViewDataSource.hpp"
#include "platform/ui/IndexPath.hpp"
#include "platform/ui/View.hpp"

namespace humvolt {

// A grid of cells in sections (the headless collection view with a flow
// layout). reloadData() asks the data source for every section and cell and
// the layout delegate for every item's size, as the grid would while
// scrolling through it, and keeps what it got for a reader. Cells come from
// prototypes registered per reuse identifier; cells it no longer shows go
// back to a reuse pool that dequeue draws from first, so a reused cell keeps
// whatever its last item put in it. A user's tap (tapItem) selects the item,
// which stays selected, and tells the delegate.
//
// Main thread only. Data source and delegate are not owned.
class CollectionView : public View {
 public:
  using CellFactory = std::function<std::shared_ptr<CollectionViewCell>()>;

  struct Item {
    std::shared_ptr<CollectionViewCell> cell;
    CollectionViewDelegateFlowLayout::Size size;
  };

  void setDataSource(CollectionViewDataSource* dataSource) { dataSource_ = dataSource; }
  void setDelegate(CollectionViewDelegateFlowLayout* delegate) { delegate_ = delegate; }

  // The prototype of the cells with this reuse identifier.
  void registerCell(const std::string& identifier, CellFactory factory) {
    prototypes_[identifier] = std::move(factory);
  }

  // A waiting cell with this identifier, else a new one from its prototype.
  // Throws std::logic_error when no prototype is registered for it (a
  // programming error, as on the platform).
  std::shared_ptr<CollectionViewCell> dequeueReusableCellWithReuseIdentifier(
      const std::string& identifier, IndexPath path);

  void reloadData();
  // Sections of items, as the last reload got them.
  const std::vector<std::vector<Item>>& sections() const { return sections_; }
  // Number of reloads so far.
  unsigned long reloadCount() const { return reloadCount_; }

  // The user taps the item: it becomes the selected item and the delegate is
  // told. Returns false for an item the grid does not have.
  bool tapItem(IndexPath path);
  const std::optional<IndexPath>& indexPathForSelectedItem() const { return selected_; }

 private:
  CollectionViewDataSource* dataSource_ = nullptr;
  CollectionViewDelegateFlowLayout* delegate_ = nullptr;
  std::map<std::string, CellFactory> prototypes_;
  std::map<std::string, std::vector<std::shared_ptr<CollectionViewCell>>> reusePool_;
  std::vector<std::vector<Item>> sections_;
  unsigned long reloadCount_ = 0;
  std::optional<IndexPath> selected_;
};

}  // namespace humvolt
