#pragma once

#include <memory>

#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKTask.hpp"
#include "platform/dispatch/Operation.hpp"

namespace humvolt {

// Runs a command through the network runner and repeats it with exponential
// back-off while it fails temporarily (transport failures other than HTTP
// 401 and 500): at most 5 tries, the waits between them d, 2d, 4d and 8d,
// where d is the initial delay × (1 + r), r uniform in [0, 1]. Server error
// replies and permanent failures are returned after the first try. Each
// retry logs "Network connection failed. Making attempt %i after sleeping
// for %f seconds.".
//
// Waits are timers, not blocked threads. A cancellation operation cancelled
// before a try, or by the time a try has ended, makes the outcome cancelled.
//
// Class members only; any thread may call them. The initial delay (default
// 1.0 second) is process-wide; tests shorten it with setInitialDelay.
class BKRetryingCommandRunner {
 public:
  static constexpr int kMaxAttempts = 5;

  static BKTaskPtr runCommandAsync(const std::shared_ptr<BKCommand>& command);
  static BKTaskPtr runCommandAsync(const std::shared_ptr<BKCommand>& command,
                                   const std::shared_ptr<Operation>& cancellationToken);
  // One try, counted as try number `attemptsMade`, followed by the rest of
  // the back-off with `delay` seconds before the next try.
  static BKTaskPtr runCommandAsync(const std::shared_ptr<BKCommand>& command,
                                   const std::shared_ptr<Operation>& cancellationToken,
                                   int attemptsMade, double delay);

  static void setInitialDelay(double seconds);
  static double initialDelay();
};

}  // namespace humvolt
