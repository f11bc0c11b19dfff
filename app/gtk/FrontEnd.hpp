#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "app/CommandLine.hpp"
#include "platform/Platform.hpp"

namespace humvolt {

// The program with a window: --screenshot renders one screen to a PNG,
// anything else opens the window (CommandLine::FrontEnd).
int RunWithWindow(const CommandLineOptions& options, const std::string& resourcesDir,
                  std::ostream& out, std::ostream& err);

// The desktop's services around a main queue, a heading source, an audio
// output and an alert presenter: settings in the user's config file, the
// camera LED, the desktop's URL opener and mail, the route table's
// reachability, real threads and clock, and the bundle at `resourcesDir`.
Platform DesktopPlatform(std::shared_ptr<MainQueue> queue, std::shared_ptr<HeadingSource> headings,
                         std::shared_ptr<AudioService> audio,
                         std::shared_ptr<AlertPresenter> alerts, const std::string& resourcesDir);

// Applies --reset-settings and the --set options to the desktop platform's
// settings file and saves it. Returns "" when done, else the error to show.
std::string StoreDesktopSettings(const Platform& platform, const CommandLineOptions& options);

}  // namespace humvolt
