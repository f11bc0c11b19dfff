/*
 * Shows a TableView as an Adwaita preferences page inside a box. refresh() flattens what the table
 * would show into strings and rebuilds the whole page only when those strings change. Each row's
 * "activated" signal carries a heap RowTarget (binding plus index path) that GLib frees when the
 * handler goes. Handler ids are kept so that rebuild() and the destructor can disconnect them
 * before the rows could call into a stale binding.
 */
#include "platform/gtk/TableBinding.hpp"

#include <adwaita.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

namespace humvolt {

TableBinding::TableBinding(std::shared_ptr<TableView> table, Gtk::Box& box,
                           std::function<void()> tapped)
    : ViewBinding(table, box), table_(std::move(table)), box_(box), tapped_(std::move(tapped)) {
  refresh();
}

// The prefixes keep a header "x" distinct from a cell titled "x". A missing header and an empty
// header both give "h:", and a null cell reads like an empty one.
std::vector<std::string> TableBinding::shown() const {
  std::vector<std::string> texts;
  for (const TableView::Section& section : table_->sections()) {
    texts.push_back("h:" + section.header.value_or(""));
    texts.push_back("f:" + section.footer.value_or(""));
    for (const auto& cell : section.cells) {
      texts.push_back("c:" + (cell ? cell->textLabel().text() : std::string()));
      texts.push_back("i:" + (cell && cell->imageView().image() ? cell->imageView().image()->path
                                                                : std::string()));
    }
  }
  return texts;
}

void TableBinding::refresh() {
  refreshView(*table_, box_);
  std::vector<std::string> texts = shown();
  // page_ is null before the first build, so the first refresh always builds, even for an empty
  // table.
  if (page_ && texts == shown_) return;
  shown_ = std::move(texts);
  rebuild();
}

// One per row, owned by the signal connection and deleted through Free when it is disconnected or
// the row is finalized.
struct TableBinding::RowTarget {
  TableBinding* binding;
  IndexPath path;
  static void Free(gpointer data, GClosure*) { delete static_cast<RowTarget*>(data); }
};

void TableBinding::OnRowActivated(void*, void* data) {
  auto* target = static_cast<RowTarget*>(data);
  TableBinding& self = *target->binding;
  // tapped_ runs only when tapRow accepts the path.
  if (self.table_->tapRow(target->path) && self.tapped_) self.tapped_();
}

TableBinding::~TableBinding() {
  // Rows can outlive the binding inside the box, so their handlers must not reach this object
  // afterwards.
  for (auto [row, handler] : handlers_) g_signal_handler_disconnect(row, handler);
}

void TableBinding::rebuild() {
  // Disconnect before removing the page, while the row pointers are still valid.
  for (auto [row, handler] : handlers_) g_signal_handler_disconnect(row, handler);
  handlers_.clear();
  if (page_) box_.remove(*page_);
  rows_.clear();
  GtkWidget* page = adw_preferences_page_new();
  const std::vector<TableView::Section>& sections = table_->sections();
  for (size_t s = 0; s < sections.size(); ++s) {
    const TableView::Section& section = sections[s];
    // One entry per section, empty ones included, so rows_[s] matches section s.
    rows_.emplace_back();
    // The slot is already pushed, so an empty section gives an empty vector rather than a shifted
    // index.
    if (section.cells.empty()) continue;  // an empty section shows nothing
    GtkWidget* group = adw_preferences_group_new();
    if (section.header)
      adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), section.header->c_str());
    for (size_t r = 0; r < section.cells.size(); ++r) {
      const std::shared_ptr<TableViewCell>& cell = section.cells[r];
      GtkWidget* row = adw_action_row_new();
      adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row),
                                    cell ? cell->textLabel().text().c_str() : "");
      if (cell && cell->imageView().image()) {
        auto* image = Gtk::make_managed<Gtk::Image>(cell->imageView().image()->path);
        image->set_pixel_size(32);
        adw_action_row_add_prefix(ADW_ACTION_ROW(row), GTK_WIDGET(image->gobj()));
      }
      gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
      // The path records the section's index among all sections, not among the visible groups.
      IndexPath path{static_cast<std::int64_t>(s), static_cast<std::int64_t>(r)};
      Gtk::Widget* wrapped = Glib::wrap(row);
      rows_.back().push_back(wrapped);
      auto* target = new RowTarget{this, path};
      gulong handler =
          g_signal_connect_data(row, "activated", G_CALLBACK(&TableBinding::OnRowActivated), target,
                                &RowTarget::Free, GConnectFlags(0));
      handlers_.emplace_back(row, handler);
      adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    }
    if (section.footer) {
      auto* footer = Gtk::make_managed<Gtk::Label>(*section.footer);
      footer->add_css_class("dim-label");
      footer->add_css_class("caption");
      footer->set_wrap(true);
      footer->set_xalign(0);
      footer->set_margin_top(6);
      adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(footer->gobj()));
    }
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
  }
  // The page is appended last, after every group is filled.
  page_ = Glib::wrap(page);
  page_->set_vexpand(true);
  box_.append(*page_);
}

}  // namespace humvolt
