/*
 * Mirrors component 0 of a PickerView into a Gtk::DropDown backed by a StringList. refresh()
 * rebuilds the list only when the titles change, then syncs the selection. refreshing_ stops those
 * programmatic changes from being taken as a user's pick.
 */
#include "platform/gtk/PickerBinding.hpp"

#include <gtk/gtk.h>

namespace humvolt {

PickerBinding::PickerBinding(std::shared_ptr<PickerView> picker, Gtk::DropDown& widget,
                             std::function<void()> picked)
    : ViewBinding(picker, widget),
      picker_(std::move(picker)),
      widget_(widget),
      picked_(std::move(picked)),
      rows_(Gtk::StringList::create({})) {
  widget_.set_model(rows_);
  track(widget_.property_selected().signal_changed().connect([this] {
    if (refreshing_) return;
    guint row = widget_.get_selected();
    // A cleared selection is not a pick.
    if (row == GTK_INVALID_LIST_POSITION) return;
    // The callback runs only when pickRow accepts the row.
    if (picker_->pickRow(static_cast<std::int64_t>(row), 0) && picked_) picked_();
  }));
  refresh();
}

void PickerBinding::refresh() {
  refreshing_ = true;
  refreshView(*picker_, widget_);
  std::vector<std::string> titles;
  std::int64_t rows = picker_->numberOfRowsInComponent(0);
  for (std::int64_t row = 0; row < rows; ++row) titles.push_back(picker_->titleForRow(row, 0));
  // Replacing every item in one splice happens only on a real change, so an unchanged list keeps
  // its selection.
  if (titles != titles_) {
    titles_ = titles;
    std::vector<Glib::ustring> entries(titles.begin(), titles.end());
    rows_->splice(0, rows_->get_n_items(), entries);
  }
  std::int64_t selected = picker_->selectedRowInComponent(0);
  // A negative selected row becomes GTK's "no selection" position.
  guint position = selected < 0 ? GTK_INVALID_LIST_POSITION : static_cast<guint>(selected);
  if (widget_.get_selected() != position) widget_.set_selected(position);
  refreshing_ = false;
}

}  // namespace humvolt
