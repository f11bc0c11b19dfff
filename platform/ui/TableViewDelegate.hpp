#pragma once

#include "platform/ui/IndexPath.hpp"

namespace humvolt {

class TableView;

// Hears which row of a table the user chose. Main thread.
class TableViewDelegate {
 public:
  virtual ~TableViewDelegate() = default;
  virtual void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) = 0;
};

}  // namespace humvolt
