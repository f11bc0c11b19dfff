#include "backend/internal/BKNetworkCommandRunner.hpp"

#include <variant>

#include "backend/internal/BKCommandRequest.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKRequestSigner.hpp"
#include "backend/internal/BKTaskCompletionSource.hpp"
#include "platform/dispatch/BlockOperation.hpp"

namespace humvolt {

BKTaskPtr BKNetworkCommandRunner::runCommandAsync(const std::shared_ptr<BKCommand>& command) {
  return runCommandAsync(command, nullptr);
}

BKTaskPtr BKNetworkCommandRunner::runCommandAsync(
    const std::shared_ptr<BKCommand>& command,
    const std::shared_ptr<Operation>& cancellationToken) {
  if (cancellationToken && cancellationToken->isCancelled()) return BKTask::cancelledTask();

  std::shared_ptr<BKNetJSONRequestOperation> request = createRequest(command);
  BKTaskCompletionSource source;
  enqueue(request);

  // The reply is mapped in an operation of its own, so the request's slot is
  // free again before the mapping (and the continuations it starts) runs.
  auto completion = BlockOperation::create([request, source, cancellationToken] {
    if (cancellationToken && cancellationToken->isCancelled()) {
      source.trySetCancelled();
      return;
    }
    BKCommandOutcome outcome = BKCommandRequest::outcomeOfOperation(*request);
    if (auto* result = std::get_if<std::shared_ptr<BKCommandResult>>(&outcome)) {
      source.trySetResult(std::move(*result));
    } else {
      source.trySetError(std::get<BKError>(std::move(outcome)));
    }
  });
  completion->addDependency(request);
  enqueue(completion);
  return source.task();
}

std::shared_ptr<BKNetJSONRequestOperation> BKNetworkCommandRunner::createRequest(
    const std::shared_ptr<BKCommand>& command) {
  command->resolveLocalIds();
  return BKCommandRequest::operationForCommand(*command, *BKInternalUtils::httpClient());
}

void BKNetworkCommandRunner::signURLRequest(BKNetURLRequest& request) {
  BKRequestSigner::signURLRequest(request);
}

OperationQueue& BKNetworkCommandRunner::queue() {
  static OperationQueue* const networkQueue =
      new OperationQueue("com.humvolt.backend.commands", kMaxConcurrentOperations);
  return *networkQueue;
}

void BKNetworkCommandRunner::enqueue(const std::shared_ptr<Operation>& operation) {
  queue().addOperation(operation);
}

}  // namespace humvolt
