#pragma once

#include "platform/ui/Layer.hpp"

namespace Gtk {
class Widget;
}

namespace humvolt {

// Draws a view's layer (its border colour, border width and corner radius)
// on the widget that shows the view, through a style class made for that
// exact look. Each distinct look gets one style sheet on the display, made
// on first use and kept for the life of the process, so any number of
// widgets sharing a look cost one sheet. Setting another look replaces the
// widget's previous one.
//
// Main thread only; needs the toolkit initialised with a display.
void ApplyLayerStyle(Gtk::Widget& widget, const Layer& layer);

}  // namespace humvolt
