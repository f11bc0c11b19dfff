#pragma once

#include <memory>

#include "platform/ui/NavigationItem.hpp"
#include "platform/ui/ScreenController.hpp"
#include "platform/ui/TableView.hpp"

namespace humvolt {

// A screen whose view is one table (the platform's table-view controller).
// It owns the table and its navigation item; the table is loaded
// (reloadData) when the screen's view has loaded. Main thread only.
class TableViewController : public ScreenController {
 public:
  TableViewController() : tableView_(std::make_shared<TableView>()) {}

  void viewDidLoad() override { tableView_->reloadData(); }

  const std::shared_ptr<TableView>& tableView() const { return tableView_; }
  NavigationItem& navigationItem() { return navigationItem_; }

 private:
  std::shared_ptr<TableView> tableView_;
  NavigationItem navigationItem_;
};

}  // namespace humvolt
