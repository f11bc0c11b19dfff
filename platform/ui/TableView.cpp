/*
 * The table is filled by pulling every section, title and cell from the data source on reloadData.
 * Cells from the previous load are parked in a reuse pool keyed by reuse identifier, so the data
 * source can dequeue them while building the new load. A tap checks the row against the loaded
 * sections, records it as selected and notifies the delegate.
 */
#include "platform/ui/TableView.hpp"

namespace humvolt {

std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(
    const std::string& identifier) {
  auto found = reusePool_.find(identifier);
  // A missing key and an emptied list both mean no cell waits. Cells come off the back, so the
  // last one pooled is reused first.
  if (found == reusePool_.end() || found->second.empty()) return nullptr;
  std::shared_ptr<TableViewCell> cell = std::move(found->second.back());
  found->second.pop_back();
  return cell;
}

void TableView::reloadData() {
  for (Section& section : sections_) {
    for (std::shared_ptr<TableViewCell>& cell : section.cells) {
      // Cells are pooled before any data-source call, so tableViewCellForRowAtIndexPath can
      // dequeue them during this same reload. Null cells are skipped.
      if (cell) reusePool_[cell->reuseIdentifier()].push_back(std::move(cell));
    }
  }
  sections_.clear();
  // Without a data source the table stays empty, with its old cells left in the pool.
  if (!dataSource_) return;
  std::int64_t sectionCount = dataSource_->numberOfSectionsInTableView(*this);
  for (std::int64_t s = 0; s < sectionCount; ++s) {
    Section section;
    section.header = dataSource_->tableViewTitleForHeaderInSection(*this, s);
    section.footer = dataSource_->tableViewTitleForFooterInSection(*this, s);
    std::int64_t rows = dataSource_->tableViewNumberOfRowsInSection(*this, s);
    for (std::int64_t r = 0; r < rows; ++r) {
      section.cells.push_back(dataSource_->tableViewCellForRowAtIndexPath(*this, IndexPath{s, r}));
    }
    sections_.push_back(std::move(section));
  }
}

bool TableView::tapRow(IndexPath path) {
  // A path outside the loaded sections or rows is rejected before selected_ changes, so no bad
  // path is ever stored or reported.
  if (path.section < 0 || path.section >= static_cast<std::int64_t>(sections_.size())) return false;
  if (path.row < 0 || path.row >= static_cast<std::int64_t>(sections_[path.section].cells.size()))
    return false;
  selected_ = path;
  if (delegate_) delegate_->tableViewDidSelectRowAtIndexPath(*this, path);
  return true;
}

}  // namespace humvolt
