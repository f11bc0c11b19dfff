#pragma once

#include <gtkmm/label.h>

#include <memory>

#include "platform/gtk/ViewBinding.hpp"
#include "platform/ui/Label.hpp"

namespace humvolt {

// A Label on a Gtk::Label: its text, visibility and background. Main thread only.
class LabelBinding final : public ViewBinding {
 public:
  LabelBinding(std::shared_ptr<Label> label, Gtk::Label& widget);
  void refresh() override;

 private:
  std::shared_ptr<Label> label_;
  Gtk::Label& widget_;
};

}  // namespace humvolt
