#pragma once

#include <gtkmm/box.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/ViewBinding.hpp"
#include "platform/ui/TableView.hpp"

namespace humvolt {

// A TableView as a libadwaita preferences page, made inside the layout's
// box: a group per section that has rows (titled with the section's header,
// the footer below it in small print) and an activatable row per cell with
// the cell's image on its left. A user's tap is TableView::tapRow (which
// tells the delegate), then `tapped` runs. The page is rebuilt when what the
// table shows changes. Main thread only.
class TableBinding final : public ViewBinding {
 public:
  TableBinding(std::shared_ptr<TableView> table, Gtk::Box& box, std::function<void()> tapped);
  ~TableBinding() override;
  void refresh() override;

  // The row widgets of the page as built, section by section (for tests
  // that activate them); a section without rows has none.
  const std::vector<std::vector<Gtk::Widget*>>& rows() const { return rows_; }

 private:
  struct RowTarget;
  static void OnRowActivated(void* row, void* target);
  void rebuild();
  std::vector<std::string> shown() const;

  std::shared_ptr<TableView> table_;
  Gtk::Box& box_;
  std::function<void()> tapped_;
  Gtk::Widget* page_ = nullptr;  // owned by box_
  std::vector<std::vector<Gtk::Widget*>> rows_;
  std::vector<std::string> shown_;
  std::vector<std::pair<void*, unsigned long>> handlers_;  // (row, handler id) to disconnect
};

}  // namespace humvolt
