/*
 * Turns a layer's border width, border colour and corner radius into a CSS rule, names a style
 * class after the hash of that rule text, and puts the class on the widget. A function-local set
 * remembers which class names already have a provider on the display, so each distinct rule text
 * is loaded once. The widget then drops any older class with the same prefix before taking the new
 * one.
 */
#include "platform/gtk/LayerStyle.hpp"

#include <gtkmm/cssprovider.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

namespace humvolt {
namespace {

constexpr char kClassPrefix[] = "humvolt-layer-";

std::string Rgba(const RGBAColor& color) {
  auto channel = [](double value) {
    // Clamps to 0..1, scales to 0..255 and rounds; for example, 0.5 gives 127.5 + 0.5, which is
    // 128.
    return static_cast<int>(std::clamp(value, 0.0, 1.0) * 255 + 0.5);
  };
  char text[64];
  std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%.3f)", channel(color.red), channel(color.green),
                channel(color.blue), std::clamp(color.alpha, 0.0, 1.0));
  return text;
}

std::string Px(double value) {
  char text[32];
  // Negative, zero, NaN and infinite values all become "0.00px".
  std::snprintf(text, sizeof text, "%.2fpx", std::isfinite(value) && value > 0 ? value : 0.0);
  return text;
}

}  // namespace

void ApplyLayerStyle(Gtk::Widget& widget, const Layer& layer) {
  std::string rules = "border: " + Px(layer.borderWidth) + " solid " + Rgba(layer.borderColor) +
                      "; border-radius: " + Px(layer.cornerRadius) + ";";
  char hash[32];
  std::snprintf(hash, sizeof hash, "%zx", std::hash<std::string>{}(rules));
  std::string name = kClassPrefix + std::string(hash);
  // The widget already shows exactly this rule text, so nothing changes.
  if (widget.has_css_class(name)) return;

  static std::set<std::string> loaded;
  // insert() reports true only the first time a name is seen, which is when its provider is made.
  if (loaded.insert(name).second) {
    auto css = Gtk::CssProvider::create();
    css->load_from_data("." + name + " { " + rules + " }");
    Gtk::StyleContext::add_provider_for_display(widget.get_display(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  for (const Glib::ustring& css : widget.get_css_classes()) {
    if (css.raw().rfind(kClassPrefix, 0) == 0) widget.remove_css_class(css);
  }
  widget.add_css_class(name);
}

}  // namespace humvolt
