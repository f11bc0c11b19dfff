/*
 * Keeps a GTK button's label and toggle state in step with a Button, and forwards user clicks to
 * the callback.
 */
#include "platform/gtk/ButtonBinding.hpp"

#include <gtkmm/togglebutton.h>

namespace humvolt {

ButtonBinding::ButtonBinding(std::shared_ptr<Button> button, Gtk::Button& widget,
                             std::function<void()> clicked)
    : ViewBinding(button, widget),
      button_(std::move(button)),
      widget_(widget),
      clicked_(std::move(clicked)) {
  track(widget_.signal_clicked().connect([this] {
    // Drops clicks emitted while refresh() changes the widget, so only user clicks reach clicked_.
    if (refreshing_) return;
    if (clicked_) clicked_();
  }));
  refresh();
}

void ButtonBinding::refresh() {
  refreshing_ = true;
  refreshView(*button_, widget_);
  // An empty title leaves the layout's label untouched.
  if (!button_->title().empty() && widget_.get_label().raw() != button_->title()) {
    widget_.set_label(button_->title());
  }
  if (auto* toggle = dynamic_cast<Gtk::ToggleButton*>(&widget_)) {
    if (toggle->get_active() != button_->isSelected()) toggle->set_active(button_->isSelected());
  }
  refreshing_ = false;
}

}  // namespace humvolt
