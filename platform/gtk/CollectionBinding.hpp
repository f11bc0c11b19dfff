#pragma once

#include <gtkmm/flowbox.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gtk/ViewBinding.hpp"
#include "platform/ui/CollectionView.hpp"

namespace humvolt {

// The widgets that show one cell of a grid, made by the screen's page from
// its card layout. Owned by the CollectionBinding. Main thread only.
class CellWidgets {
 public:
  virtual ~CellWidgets() = default;
  virtual Gtk::Widget& widget() = 0;
  // Brings the widgets in line with the cell (an image that arrived).
  virtual void refresh() = 0;
};

// A CollectionView on a Gtk::FlowBox: after each reload of the grid the
// box holds one child per item, in order, made by `makeCell` and sized as
// the layout delegate asked; between reloads refresh() refreshes the cells
// in place. Activating a child (a click, a tap, Enter) taps its item, then
// runs `tapped`.
//
// Main thread only. The cells' widgets leave the box before the cells go.
class CollectionBinding final : public ViewBinding {
 public:
  using CellFactory =
      std::function<std::unique_ptr<CellWidgets>(const std::shared_ptr<CollectionViewCell>&)>;

  CollectionBinding(std::shared_ptr<CollectionView> view, Gtk::FlowBox& box, CellFactory makeCell,
                    std::function<void()> tapped);
  ~CollectionBinding() override;
  void refresh() override;

  // The cells' widgets as shown, in the grid's order.
  const std::vector<std::unique_ptr<CellWidgets>>& cells() const { return cells_; }

 private:
  void rebuild();
  void clear();

  std::shared_ptr<CollectionView> view_;
  Gtk::FlowBox& box_;
  CellFactory makeCell_;
  std::function<void()> tapped_;
  std::optional<unsigned long> shownReload_;
  std::vector<std::unique_ptr<CellWidgets>> cells_;
  std::vector<IndexPath> paths_;  // of cells_, by position in the box
};

}  // namespace humvolt
