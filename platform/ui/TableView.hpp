#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/IndexPath.hpp"
#include "platform/ui/TableViewCell.hpp"
#include "platform/ui/TableViewDataSource.hpp"
#include "platform/ui/TableViewDelegate.hpp"
#include "platform/ui/View.hpp"

namespace humvolt {

// A sectioned table of cells. reloadData() asks the data source for every
// section, title and cell, as the table would while scrolling through it, and
// keeps what it got for a reader; cells it no longer shows go to the reuse
// pool that dequeueReusableCellWithIdentifier() draws from. A user's tap
// (tapRow) selects the row, which stays highlighted until deselected, and
// tells the delegate.
//
// Main thread only. Data source and delegate are not owned.
class TableView : public View {
 public:
  struct Section {
    std::optional<std::string> header;
    std::optional<std::string> footer;
    std::vector<std::shared_ptr<TableViewCell>> cells;
  };

  void setDataSource(TableViewDataSource* dataSource) { dataSource_ = dataSource; }
  void setDelegate(TableViewDelegate* delegate) { delegate_ = delegate; }

  void setTableHeaderView(std::shared_ptr<View> header) { header_ = std::move(header); }
  const std::shared_ptr<View>& tableHeaderView() const { return header_; }

  // A cell from the reuse pool with that identifier, or null when none waits.
  std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);

  void reloadData();
  const std::vector<Section>& sections() const { return sections_; }

  // The user taps the row: it becomes the selected row and the delegate is
  // told. Returns false for a row the table does not have.
  bool tapRow(IndexPath path);
  const std::optional<IndexPath>& indexPathForSelectedRow() const { return selected_; }
  void deselectRowAtIndexPath(IndexPath path, bool animated) {
    if (selected_ && *selected_ == path) selected_.reset();
  }

 private:
  TableViewDataSource* dataSource_ = nullptr;
  TableViewDelegate* delegate_ = nullptr;
  std::shared_ptr<View> header_;
  std::vector<Section> sections_;
  std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> reusePool_;
  std::optional<IndexPath> selected_;
};

}  // namespace humvolt
