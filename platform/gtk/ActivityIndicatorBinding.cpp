/*
 * Mirrors the indicator's visibility through refreshView(), and its animation state onto the
 * spinner.
 */
#include "platform/gtk/ActivityIndicatorBinding.hpp"

namespace humvolt {

ActivityIndicatorBinding::ActivityIndicatorBinding(std::shared_ptr<ActivityIndicatorView> indicator,
                                                   Gtk::Spinner& widget)
    : ViewBinding(indicator, widget), indicator_(std::move(indicator)), widget_(widget) {}

void ActivityIndicatorBinding::refresh() {
  refreshView(*indicator_, widget_);
  // Sets the flag only when it differs, so an unchanged indicator makes no widget call.
  if (widget_.get_spinning() != indicator_->isAnimating())
    widget_.set_spinning(indicator_->isAnimating());
}

}  // namespace humvolt
