/*
 * This is the interface a table pulls its content from: counts, cells and optional section titles,
 * all queried by TableView::reloadData in that order for each section.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/IndexPath.hpp"
#include "platform/ui/TableViewCell.hpp"

namespace humvolt {

// TableView.hpp includes this header, so this header names the class only by declaration.
class TableView;

// Supplies a table's sections, rows, cells and section titles. Main thread.
class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual std::int64_t numberOfSectionsInTableView(TableView& table) = 0;
  virtual std::int64_t tableViewNumberOfRowsInSection(TableView& table, std::int64_t section) = 0;
  virtual std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table,
                                                                        IndexPath path) = 0;
  // No title: nothing is shown for the section.
  virtual std::optional<std::string> tableViewTitleForHeaderInSection(TableView& table,
                                                                      std::int64_t section) {
    // reloadData stores this nullopt as the section's header, distinct from a present but empty
    // title.
    return std::nullopt;
  }
  virtual std::optional<std::string> tableViewTitleForFooterInSection(TableView& table,
                                                                      std::int64_t section) {
    // Footers follow the same rule: overriding is optional.
    return std::nullopt;
  }
};

}  // namespace humvolt
