#include "backend/internal/BKNetworkCommandRunner.hpp"

#include <functional>
#include <utility>
#include <variant>

#include "backend/internal/BKCommandRequest.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKRequestSigner.hpp"
#include "backend/internal/BKTaskCompletionSource.hpp"

namespace humvolt {
namespace {

// Cancels its source's task if nothing completed it by the time it dies.
struct CompletesWhenDropped {
  explicit CompletesWhenDropped(BKTaskCompletionSource completionSource)
      : source(std::move(completionSource)) {}
  ~CompletesWhenDropped() { source.trySetCancelled(); }
  CompletesWhenDropped(const CompletesWhenDropped&) = delete;
  CompletesWhenDropped& operator=(const CompletesWhenDropped&) = delete;

  const BKTaskCompletionSource source;
};

// Replies up to this size are mapped where the request finished.
constexpr size_t kInlineMappingBytes = 16 * 1024;

// The completion operation: maps the request's reply and completes the
// command's task. A small reply is mapped on the thread that finished the
// request (the network thread), in microseconds and without a hand-off to a
// pool worker and back for every command; a larger one is mapped on the
// pool, so that decoding it never holds up other transfers. Either way the
// task's continuations run on the default-priority queue.
class ReplyMappingOperation final : public Operation {
 public:
  ReplyMappingOperation(std::shared_ptr<BKNetJSONRequestOperation> request,
                        std::function<void()> block)
      : request_(std::move(request)), block_(std::move(block)) {}

  // Asked once the request has finished, when the reply's size is known.
  bool startsOnAnyThread() const override {
    return request_->responseDataLength() <= kInlineMappingBytes;
  }

  void main() override { std::exchange(block_, nullptr)(); }

 private:
  const std::shared_ptr<BKNetJSONRequestOperation> request_;
  std::function<void()> block_;  // used only by the thread that runs main()
};

}  // namespace

BKTaskPtr BKNetworkCommandRunner::runCommandAsync(const std::shared_ptr<BKCommand>& command) {
  return runCommandAsync(command, nullptr);
}

BKTaskPtr BKNetworkCommandRunner::runCommandAsync(
    const std::shared_ptr<BKCommand>& command,
    const std::shared_ptr<Operation>& cancellationToken) {
  if (cancellationToken && cancellationToken->isCancelled()) return BKTask::cancelledTask();

  std::shared_ptr<BKNetJSONRequestOperation> request = createRequest(command);
  // Cancelling the token stops the transfer in flight, not just the mapping.
  if (cancellationToken) request->setCancellationToken(cancellationToken);
  BKTaskCompletionSource source;
  BKTaskPtr completionTask = source.task();
  // Whatever way the completion operation goes (it ran, it was cancelled
  // before it could, it threw), the task completes: when the guard dies with
  // the operation's block and the task is still open, it is cancelled.
  auto guard = std::make_shared<CompletesWhenDropped>(std::move(source));

  // The reply is mapped in an operation of its own, so the request's slot is
  // free again before the mapping (and the continuations it starts) runs.
  auto completion =
      std::make_shared<ReplyMappingOperation>(request, [request, guard, cancellationToken] {
        const BKTaskCompletionSource& source = guard->source;
        try {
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
        } catch (...) {
          source.trySetException(std::current_exception());
        }
      });
  guard.reset();
  enqueue(request);
  completion->addDependency(request);
  enqueue(completion);
  return completionTask;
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
