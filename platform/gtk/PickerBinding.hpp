#pragma once

#include <gtkmm/dropdown.h>
#include <gtkmm/stringlist.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/ViewBinding.hpp"
#include "platform/ui/PickerView.hpp"

namespace humvolt {

// A one-wheel PickerView on a Gtk::DropDown: the rows its data source and
// delegate give, and its selection (none shows no selection). A user's
// choice is a pick (PickerView::pickRow, which tells the delegate), then
// `picked` runs. Main thread only.
class PickerBinding final : public ViewBinding {
 public:
  PickerBinding(std::shared_ptr<PickerView> picker, Gtk::DropDown& widget,
                std::function<void()> picked);
  void refresh() override;

 private:
  std::shared_ptr<PickerView> picker_;
  Gtk::DropDown& widget_;
  std::function<void()> picked_;
  Glib::RefPtr<Gtk::StringList> rows_;
  std::vector<std::string> titles_;
  bool refreshing_ = false;
};

}  // namespace humvolt
