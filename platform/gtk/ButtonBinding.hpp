#pragma once

#include <gtkmm/button.h>

#include <functional>
#include <memory>

#include "platform/gtk/ViewBinding.hpp"
#include "platform/ui/Button.hpp"

namespace humvolt {

// A Button on a Gtk::Button (or Gtk::ToggleButton): visibility, the title
// when the screen gives one (otherwise the layout's label stays), the
// selected state on a toggle; a click runs `clicked`. Main thread only.
class ButtonBinding final : public ViewBinding {
 public:
  ButtonBinding(std::shared_ptr<Button> button, Gtk::Button& widget, std::function<void()> clicked);
  void refresh() override;

 private:
  std::shared_ptr<Button> button_;
  Gtk::Button& widget_;
  std::function<void()> clicked_;
  bool refreshing_ = false;
};

}  // namespace humvolt
