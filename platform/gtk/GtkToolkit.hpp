#pragma once

#include <string>

namespace humvolt {

// Starts GTK, gtkmm's wrappers, libadwaita and the layouts' resources for a
// process that drives GTK without a Gtk::Application (tests, screenshots);
// the window's Gtk::Application does the same through startup(). Returns
// false, with the reason, when there is no display to open. Idempotent.
// Main thread only.
bool InitializeGtkToolkit(std::string* whyNot = nullptr);

// The part that a Gtk::Application's startup needs after GTK itself is up.
void InitializeGtkExtras();

}  // namespace humvolt
