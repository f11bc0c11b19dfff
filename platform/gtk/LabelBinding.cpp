/*
 * Keeps a Gtk::Label in step with a Label: the shared visibility and background first, then the
 * text, which is set only when it differs.
 */
#include "platform/gtk/LabelBinding.hpp"

namespace humvolt {

LabelBinding::LabelBinding(std::shared_ptr<Label> label, Gtk::Label& widget)
    : ViewBinding(label, widget), label_(std::move(label)), widget_(widget) {}

void LabelBinding::refresh() {
  refreshView(*label_, widget_);
  if (widget_.get_text().raw() != label_->text()) widget_.set_text(label_->text());
}

}  // namespace humvolt
