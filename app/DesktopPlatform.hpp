#pragma once

#include <memory>
#include <string>

#include "app/CommandLine.hpp"
#include "platform/Platform.hpp"

namespace humvolt {

// The desktop's services around a main queue, a heading source, an audio
// output and an alert presenter: settings in the user's config file, the
// camera LED, the desktop's URL opener and mail, the route table's
// reachability, real threads and clock, and the bundle at `resourcesDir`.
// The headless run and the window both start from it.
Platform DesktopPlatform(std::shared_ptr<MainQueue> queue, std::shared_ptr<HeadingSource> headings,
                         std::shared_ptr<AudioService> audio,
                         std::shared_ptr<AlertPresenter> alerts, const std::string& resourcesDir);

// Applies --reset-settings and the --set options to the desktop platform's
// settings file and saves it. Returns "" when done (or when neither was
// given), else the error to show.
std::string StoreDesktopSettings(const Platform& platform, const CommandLineOptions& options);

}  // namespace humvolt
