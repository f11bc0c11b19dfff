#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/RunLoop.hpp"

namespace humvolt {

// A main queue that the test thread runs by hand, for suites whose code
// calls back on the main queue. Install it before main() (from a global's
// initialiser), while no worker thread exists to read the platform.
std::shared_ptr<RunLoop> InstallPumpedMainLoop();

// Runs `loop` until `done` holds or `seconds` pass; false on time-out.
bool PumpUntil(RunLoop& loop, const std::function<bool()>& done, double seconds);

}  // namespace humvolt
