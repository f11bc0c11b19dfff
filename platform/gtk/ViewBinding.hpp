#pragma once

#include <gtkmm/widget.h>

#include <memory>

#include "platform/gtk/ControlBinding.hpp"
#include "platform/ui/View.hpp"

namespace humvolt {

// A plain view (a container the screen shows or hides) on any widget: the
// widget is visible exactly while the view is not hidden, and a black or
// white background becomes the style classes "humvolt-black" / "humvolt-white".
// The base of the other bindings' shared part. Main thread only.
class ViewBinding : public ControlBinding {
 public:
  ViewBinding(std::shared_ptr<View> view, Gtk::Widget& widget);

  void refresh() override;

 protected:
  // Applies the view's visibility and background to the widget.
  void refreshView(const View& view, Gtk::Widget& widget);

 private:
  std::shared_ptr<View> view_;
  Gtk::Widget& widget_;
};

}  // namespace humvolt
