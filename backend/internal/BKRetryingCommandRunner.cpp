/*
 * Runs a command through BKNetworkCommandRunner and chains retries onto the returned task. Each
 * try's continuation either passes that try's task through, or waits on a timer task and then
 * starts the next try, whose task becomes the outcome in turn. The jittered first delay comes from
 * a process-wide atomic that setInitialDelay changes.
 */
#include "backend/internal/BKRetryingCommandRunner.hpp"

#include <atomic>
#include <cstdint>

#include "backend/internal/BKBlockRetryer.hpp"
#include "backend/internal/BKNetworkCommandRunner.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

std::atomic<double>& InitialDelay() {
  static std::atomic<double> delay{1.0};
  return delay;
}

}  // namespace

void BKRetryingCommandRunner::setInitialDelay(double seconds) { InitialDelay() = seconds; }

double BKRetryingCommandRunner::initialDelay() { return InitialDelay(); }

BKTaskPtr BKRetryingCommandRunner::runCommandAsync(const std::shared_ptr<BKCommand>& command) {
  return runCommandAsync(command, nullptr);
}

BKTaskPtr BKRetryingCommandRunner::runCommandAsync(
    const std::shared_ptr<BKCommand>& command,
    const std::shared_ptr<Operation>& cancellationToken) {
  // Jitter is drawn only once, here; later waits just double it. With an initial delay of 1.0 and
  // a jittered first delay of 1.5, tries 2 to 5 wait 1.5, 3, 6 and 12 seconds.
  return runCommandAsync(command, cancellationToken, 1,
                         BKBlockRetryer::jitteredDelay(initialDelay()));
}

BKTaskPtr BKRetryingCommandRunner::runCommandAsync(
    const std::shared_ptr<BKCommand>& command, const std::shared_ptr<Operation>& cancellationToken,
    int attemptsMade, double delay) {
  BKTaskPtr attempt = BKNetworkCommandRunner::runCommandAsync(command, cancellationToken);
  return attempt->continueWith(
      [command, cancellationToken, attemptsMade, delay](const BKTaskPtr& task) -> std::any {
        // A token cancelled by the time a try ends makes the outcome cancelled, even when that try
        // succeeded.
        if (cancellationToken && cancellationToken->isCancelled()) return BKTask::cancelledTask();
        std::optional<BKError> error = task->error();
        // Returning the try's own task makes the continuation's task take on its outcome.
        if (!error || !error->isTemporary() || attemptsMade >= kMaxAttempts) return task;
        PlatformLog("Network connection failed. Making attempt %i after sleeping for %f seconds.",
                    attemptsMade + 1, delay);
        return BKTask::delay(static_cast<std::int64_t>(delay * 1000))
            ->continueWith(
                [command, cancellationToken, attemptsMade, delay](const BKTaskPtr&) -> std::any {
                  return runCommandAsync(command, cancellationToken, attemptsMade + 1, delay * 2);
                });
      });
}

}  // namespace humvolt
