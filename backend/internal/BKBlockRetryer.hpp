#pragma once

#include <functional>

#include "backend/internal/BKTask.hpp"

namespace humvolt {

// Retries any task-returning block with exponential back-off: the block runs
// again after every failure (an error or an exception, whatever its kind)
// until it succeeds, is cancelled, or the attempts are used up; the last
// task is the outcome. Used by file transfers.
//
// The wait before retry k (k = 1, 2, ...) is delay × 2^(k-1) taken as whole
// milliseconds, given to BKTask::delay: with the default initial delay of
// 1.0 that is 1 ms, then 2-3, 4-7 and 8-15 ms. Waits are timers; no thread
// blocks. Cancellation is not looked at between attempts.
//
// Class members only; any thread may call them. A block that throws counts
// as a task failed with that exception.
class BKBlockRetryer {
 public:
  using Block = std::function<BKTaskPtr()>;

  // delay = initial delay × (1 + r), r uniform in [0, 1] in steps of 1/65535.
  static BKTaskPtr retryBlock(Block block, int attempts);
  static BKTaskPtr retryBlock(Block block, int attempts, double delay);

  static void setInitialDelay(double delay);
  static double initialDelay();

  // initialDelay × (1 + r) with r as above: the jittered first delay that
  // this retryer and the retrying command runner start from.
  static double jitteredDelay(double initialDelay);
};

}  // namespace humvolt
