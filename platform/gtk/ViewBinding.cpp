/*
 * Holds a View and a widget and applies the view's hidden flag and background to the widget.
 * refreshView() is shared by the derived bindings, which call it before their own syncing.
 */
#include "platform/gtk/ViewBinding.hpp"

namespace humvolt {

ViewBinding::ViewBinding(std::shared_ptr<View> view, Gtk::Widget& widget)
    : view_(std::move(view)), widget_(widget) {}

void ViewBinding::refresh() { refreshView(*view_, widget_); }

void ViewBinding::refreshView(const View& view, Gtk::Widget& widget) {
  bool visible = !view.isHidden();
  // Set only on change, so repeated refreshes emit no property notifications.
  if (widget.get_visible() != visible) widget.set_visible(visible);
  // Any colour other than exact black or white removes both classes.
  bool black = view.backgroundColor() == Color::kBlack;
  bool white = view.backgroundColor() == Color::kWhite;
  if (widget.has_css_class("humvolt-black") != black) {
    black ? widget.add_css_class("humvolt-black") : widget.remove_css_class("humvolt-black");
  }
  if (widget.has_css_class("humvolt-white") != white) {
    white ? widget.add_css_class("humvolt-white") : widget.remove_css_class("humvolt-white");
  }
}

}  // namespace humvolt
