#pragma once

#include <gtkmm/builder.h>

#include <stdexcept>
#include <string>

namespace humvolt {

// A screen's layout, loaded from a GtkBuilder resource whose object ids are
// the screen's outlet names. outlet<T>(id) hands out the widget with that id
// and checks it at load: a missing id or a widget of another kind throws
// LayoutError naming the resource and the id, so a layout that drifts from
// its screen fails the moment the screen is built, not when a user taps.
//
// Owns the builder (and so the widgets until a parent takes them). Main
// thread only.
class BuilderOutlets {
 public:
  class LayoutError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // Throws LayoutError when the resource cannot be loaded.
  explicit BuilderOutlets(std::string resourcePath);

  template <typename Widget>
  Widget& outlet(const std::string& id) const {
    Glib::RefPtr<Glib::Object> object = builder_->get_object(id);
    if (!object) throw LayoutError(resourcePath_ + ": no object with the id \"" + id + "\"");
    auto* widget = dynamic_cast<Widget*>(object.get());
    if (!widget) {
      throw LayoutError(resourcePath_ + ": \"" + id + "\" is a " + TypeName(object->gobj()) +
                        ", not the kind of control the screen's outlet needs");
    }
    return *widget;
  }

  const std::string& resourcePath() const { return resourcePath_; }

 private:
  // The toolkit's name of the object's class (not gtkmm's derived one).
  static std::string TypeName(GObject* object);

  std::string resourcePath_;
  Glib::RefPtr<Gtk::Builder> builder_;
};

}  // namespace humvolt
