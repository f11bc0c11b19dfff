#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "backend/internal/BKTask.hpp"
#include "platform/dispatch/RunLoop.hpp"

namespace humvolt::testing_support {

// Generous bound for every wait of this suite; reaching it is a failure.
constexpr double kWaitSeconds = 20;

// The run loop installed as the platform's main queue for the whole suite;
// the test thread is its main thread and pumps it.
RunLoop& MainLoop();

// Runs the main loop until `done()` holds or the bound passes.
bool PumpMainUntil(const std::function<bool()>& done, double seconds = kWaitSeconds);

// Waits (without the main-thread warning) until `task` completes.
bool WaitFor(const BKTaskPtr& task, double seconds = kWaitSeconds);

// Log lines written since the last call (the suite's log sink keeps them).
std::vector<std::string> TakeLogLines();

// A one-shot flag that other threads raise and a test waits on.
class Flag {
 public:
  void raise();
  bool isRaised() const;
  bool waitFor(double seconds = kWaitSeconds) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable raised_;
  bool value_ = false;  // guarded by lock_
};

}  // namespace humvolt::testing_support
