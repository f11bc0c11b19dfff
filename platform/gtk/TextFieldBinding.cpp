/*
 * Binds a TextField to a Gtk::Entry. Edits flow into the field through the changed signal, Enter
 * makes the field first responder and runs the return action, and refresh() copies text and focus
 * back. refreshing_ keeps set_text() from echoing into setText().
 */
#include "platform/gtk/TextFieldBinding.hpp"

#include <gtkmm/root.h>

namespace humvolt {

TextFieldBinding::TextFieldBinding(std::shared_ptr<TextField> field, Gtk::Entry& widget,
                                   std::function<void()> returnKey)
    : ViewBinding(field, widget),
      field_(std::move(field)),
      widget_(widget),
      returnKey_(std::move(returnKey)) {
  track(widget_.signal_changed().connect([this] {
    if (!refreshing_) field_->setText(widget_.get_text());
  }));
  track(widget_.signal_activate().connect([this] {
    // The field is made first responder before returnKey_, so the action can resign it.
    field_->becomeFirstResponder();
    if (returnKey_) returnKey_();
    // Applies the action's result at once, for example by dropping focus after a resign.
    refresh();
  }));
  refresh();
}

void TextFieldBinding::refresh() {
  refreshing_ = true;
  refreshView(*field_, widget_);
  if (widget_.get_text().raw() != field_->text()) widget_.set_text(field_->text());
  // A field that resigned gives its focus back to the window.
  if (wasFirstResponder_ && !field_->isFirstResponder() && widget_.has_focus()) {
    if (Gtk::Root* root = widget_.get_root()) root->unset_focus();
  }
  wasFirstResponder_ = field_->isFirstResponder();
  refreshing_ = false;
}

}  // namespace humvolt
