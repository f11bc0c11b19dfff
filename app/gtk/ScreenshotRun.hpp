#pragma once

#include <iosfwd>
#include <string>

#include "app/CommandLine.hpp"

namespace humvolt {

// --screenshot: builds the window at exactly the asked size around the
// launched app, opens the asked screen from the detector as a user would,
// replays the trace (on the trace's own clock, up to --at seconds or to its
// end), and renders the window's widgets to a PNG of exactly that size with
// GTK's Cairo renderer. Sounds are not played. Needs a display (xvfb-run
// gives one). Returns the exit status; main thread only.
int RunScreenshot(const CommandLineOptions& options, const std::string& resourcesDir,
                  std::ostream& err);

// Renders `widget` as it stands into a width x height PNG at `path`.
// Returns "" on success, else why not.
std::string WriteWidgetPng(void* gtkWidget, int width, int height, const std::string& path);

}  // namespace humvolt
