/*
 * Two-way link between a Slider and a Gtk::Scale. User moves write the value to the slider, and
 * refresh() writes the slider's range and value back, guarded by refreshing_ so it does not echo
 * into a change.
 */
#include "platform/gtk/SliderBinding.hpp"

#include <gtkmm/adjustment.h>

namespace humvolt {

SliderBinding::SliderBinding(std::shared_ptr<Slider> slider, Gtk::Scale& widget,
                             std::function<void()> valueChanged)
    : ViewBinding(slider, widget),
      slider_(std::move(slider)),
      widget_(widget),
      valueChanged_(std::move(valueChanged)) {
  track(widget_.signal_value_changed().connect([this] {
    if (refreshing_) return;
    slider_->setValue(static_cast<float>(widget_.get_value()));
    if (valueChanged_) valueChanged_();
  }));
  refresh();
}

void SliderBinding::refresh() {
  refreshing_ = true;
  refreshView(*slider_, widget_);
  Glib::RefPtr<Gtk::Adjustment> range = widget_.get_adjustment();
  // The range is reset only when a bound differs, to avoid needless adjustment updates.
  if (range->get_lower() != slider_->minimumValue() ||
      range->get_upper() != slider_->maximumValue()) {
    widget_.set_range(slider_->minimumValue(), slider_->maximumValue());
  }
  // Compared as float, the slider's precision, so a double position that rounds to the same value
  // is left alone.
  if (static_cast<float>(widget_.get_value()) != slider_->value()) {
    widget_.set_value(slider_->value());
  }
  refreshing_ = false;
}

}  // namespace humvolt
