/*
 * Keeps a Gtk::FlowBox in step with a CollectionView. When the view's reload count differs from
 * the one last shown, every child is thrown away and remade, one per item; otherwise only the
 * existing cells refresh. cells_ and paths_ are filled in the box's child order, so a child's
 * index gives its item's IndexPath.
 */
#include "platform/gtk/CollectionBinding.hpp"

#include <gtkmm/flowboxchild.h>

namespace humvolt {

CollectionBinding::CollectionBinding(std::shared_ptr<CollectionView> view, Gtk::FlowBox& box,
                                     CellFactory makeCell, std::function<void()> tapped)
    : ViewBinding(view, box),
      view_(std::move(view)),
      box_(box),
      makeCell_(std::move(makeCell)),
      tapped_(std::move(tapped)) {
  box_.set_activate_on_single_click(true);
  track(box_.signal_child_activated().connect([this](Gtk::FlowBoxChild* child) {
    int position = child ? child->get_index() : -1;
    // Ignores a null child, or an index outside paths_ such as a child that rebuild() did not
    // make.
    if (position < 0 || static_cast<size_t>(position) >= paths_.size()) return;
    if (view_->tapItem(paths_[static_cast<size_t>(position)]) && tapped_) tapped_();
  }));
  refresh();
}

CollectionBinding::~CollectionBinding() { clear(); }

void CollectionBinding::refresh() {
  refreshView(*view_, box_);
  // shownReload_ starts empty, so the constructor's refresh() always builds the first set of
  // cells.
  if (shownReload_ != view_->reloadCount()) rebuild();
  for (const auto& cell : cells_) cell->refresh();
}

void CollectionBinding::clear() {
  // Widgets leave the box before cells_.clear() destroys the objects that own them.
  for (const auto& cell : cells_) box_.remove(cell->widget());
  cells_.clear();
  paths_.clear();
}

void CollectionBinding::rebuild() {
  clear();
  shownReload_ = view_->reloadCount();
  const auto& sections = view_->sections();
  for (size_t s = 0; s < sections.size(); ++s) {
    for (size_t r = 0; r < sections[s].size(); ++r) {
      const CollectionView::Item& item = sections[s][r];
      std::unique_ptr<CellWidgets> cell = makeCell_(item.cell);
      cell->widget().set_size_request(static_cast<int>(item.size.width),
                                      static_cast<int>(item.size.height));
      box_.append(cell->widget());
      cells_.push_back(std::move(cell));
      paths_.push_back(IndexPath{static_cast<std::int64_t>(s), static_cast<std::int64_t>(r)});
    }
  }
}

}  // namespace humvolt
