/*
 * Builds one toggle button per segment when constructed, using the count and titles at that time,
 * and keeps the selected index and the buttons' down state in agreement. The toggled handler
 * writes the user's choice to the control, then refresh() pushes the state back onto every button.
 * refreshing_ filters out the toggles that refresh() itself causes.
 */
#include "platform/gtk/SegmentedBinding.hpp"

namespace humvolt {

SegmentedBinding::SegmentedBinding(std::shared_ptr<SegmentedControl> control, Gtk::Box& box,
                                   std::function<void()> valueChanged)
    : ViewBinding(control, box),
      control_(std::move(control)),
      box_(box),
      valueChanged_(std::move(valueChanged)) {
  // The "linked" style class draws the buttons as one joined group.
  box_.add_css_class("linked");
  for (std::int64_t index = 0; index < control_->numberOfSegments(); ++index) {
    auto* button = Gtk::make_managed<Gtk::ToggleButton>(control_->titles()[index]);
    button->set_hexpand(true);
    track(button->signal_toggled().connect([this, button, index] {
      if (refreshing_) return;
      // GTK lets a toggle button be released; refresh() presses it down again from the control's
      // index.
      if (!button->get_active()) {
        // Pressing the selected segment again keeps it selected.
        refresh();
        return;
      }
      // The model is updated before refresh(), so the other buttons pop up to match the new index.
      control_->setSelectedSegmentIndex(index);
      refresh();
      if (valueChanged_) valueChanged_();
    }));
    box_.append(*button);
    buttons_.push_back(button);
  }
  refresh();
}

void SegmentedBinding::refresh() {
  refreshing_ = true;
  refreshView(*control_, box_);
  for (size_t index = 0; index < buttons_.size(); ++index) {
    bool down = control_->selectedSegmentIndex() == static_cast<std::int64_t>(index);
    if (buttons_[index]->get_active() != down) buttons_[index]->set_active(down);
  }
  refreshing_ = false;
}

}  // namespace humvolt
