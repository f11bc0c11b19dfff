/*
 * Installs a real-clock RunLoop as the platform's main queue and lets the test thread drive it:
 * PumpUntil drains the loop, checks its condition, then sleeps a millisecond, until the condition
 * holds or the deadline passes.
 */
#include "tests/support/PumpedMainLoop.hpp"

#include <chrono>
#include <thread>

#include "platform/Platform.hpp"

namespace humvolt {

std::shared_ptr<RunLoop> InstallPumpedMainLoop() {
  auto loop = std::make_shared<RunLoop>(RunLoop::Clock::kReal);
  Platform platform;
  platform.mainQueue = loop;
  Platform::install(platform);
  return loop;
}

bool PumpUntil(RunLoop& loop, const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    loop.runUntilIdle();
    // The condition is checked before the deadline, so work that finishes in the last round still
    // counts as done.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace humvolt
