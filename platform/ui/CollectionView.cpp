/*
 * Fills the grid by asking the data source and layout delegate, and recycles cells. reloadData
 * first returns every shown cell to the per-identifier pool. The data source's dequeue calls
 * during that same reload then get those cells back before any prototype makes a new one.
 */
#include "platform/ui/CollectionView.hpp"

#include <stdexcept>

namespace humvolt {

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCellWithReuseIdentifier(
    const std::string& identifier, IndexPath path) {
  auto waiting = reusePool_.find(identifier);
  if (waiting != reusePool_.end() && !waiting->second.empty()) {
    // The pool is a stack: the cell returned last is handed out first.
    std::shared_ptr<CollectionViewCell> cell = std::move(waiting->second.back());
    waiting->second.pop_back();
    return cell;
  }
  auto prototype = prototypes_.find(identifier);
  if (prototype == prototypes_.end()) {
    throw std::logic_error("could not dequeue a cell with identifier " + identifier +
                           ": no cell is registered for it");
  }
  return prototype->second();
}

void CollectionView::reloadData() {
  ++reloadCount_;
  for (std::vector<Item>& section : sections_) {
    for (Item& item : section) {
      // Null cells from a data source are kept in sections_ but never pooled.
      if (item.cell) reusePool_[item.cell->reuseIdentifier()].push_back(std::move(item.cell));
    }
  }
  sections_.clear();
  if (!dataSource_) return;
  std::int64_t sectionCount = dataSource_->numberOfSectionsInCollectionView(*this);
  for (std::int64_t s = 0; s < sectionCount; ++s) {
    std::vector<Item> section;
    std::int64_t items = dataSource_->collectionViewNumberOfItemsInSection(*this, s);
    for (std::int64_t i = 0; i < items; ++i) {
      Item item;
      item.cell = dataSource_->collectionViewCellForItemAtIndexPath(*this, IndexPath{s, i});
      // Without a delegate every item keeps the zero size.
      if (delegate_)
        item.size = delegate_->collectionViewSizeForItemAtIndexPath(*this, IndexPath{s, i});
      section.push_back(std::move(item));
    }
    sections_.push_back(std::move(section));
  }
}

bool CollectionView::tapItem(IndexPath path) {
  // Bounds come from the last reload's sections, not from asking the data source again.
  if (path.section < 0 || path.section >= static_cast<std::int64_t>(sections_.size())) return false;
  if (path.row < 0 || path.row >= static_cast<std::int64_t>(sections_[path.section].size()))
    return false;
  selected_ = path;
  if (delegate_) delegate_->collectionViewDidSelectItemAtIndexPath(*this, path);
  return true;
}

}  // namespace humvolt
