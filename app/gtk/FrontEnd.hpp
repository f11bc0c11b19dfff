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

}  // namespace humvolt
