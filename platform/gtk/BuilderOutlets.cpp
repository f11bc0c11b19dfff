#include "platform/gtk/BuilderOutlets.hpp"

#include <adwaita.h>

namespace humvolt {

BuilderOutlets::BuilderOutlets(std::string resourcePath) : resourcePath_(std::move(resourcePath)) {
  // The layouts use libadwaita's widgets; make sure their types exist before
  // the builder looks them up by name.
  g_type_ensure(ADW_TYPE_HEADER_BAR);
  g_type_ensure(ADW_TYPE_CLAMP);
  g_type_ensure(ADW_TYPE_WINDOW_TITLE);
  try {
    builder_ = Gtk::Builder::create_from_resource(resourcePath_);
  } catch (const Glib::Error& error) {
    throw LayoutError(resourcePath_ + ": " + error.what());
  }
}

std::string BuilderOutlets::TypeName(GObject* object) {
  std::string name = G_OBJECT_TYPE_NAME(object);
  const std::string wrapped = "gtkmm__";
  return name.rfind(wrapped, 0) == 0 ? name.substr(wrapped.size()) : name;
}

}  // namespace humvolt
