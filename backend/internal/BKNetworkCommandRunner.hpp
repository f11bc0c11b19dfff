#pragma once

#include <memory>

#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKTask.hpp"
#include "backend/internal/transport/BKNetJSONRequestOperation.hpp"
#include "backend/internal/transport/BKNetURLRequest.hpp"
#include "platform/dispatch/Operation.hpp"
#include "platform/dispatch/OperationQueue.hpp"

namespace humvolt {

// Sends one command once over the backend's shared HTTP client and returns a
// task for its BKCommandResult (std::shared_ptr<BKCommandResult>) or its
// backend error: code 100 with "temporary" for transport failures, the
// server's code and message for error replies.
//
// Every command takes two slots of the process-wide network queue in turn:
// the request operation, then a completion operation that depends on it and
// maps the reply. At most 3 operations of that queue run at once.
//
// A cancellation operation (optional) that is already cancelled makes the
// runner return a cancelled task without sending anything; one cancelled by
// the time the reply is mapped makes the task cancelled.
//
// Class members only; any thread may call them. Continuations of the
// returned task run on the default-priority queue, never synchronously.
class BKNetworkCommandRunner {
 public:
  static constexpr int kMaxConcurrentOperations = 3;

  static BKTaskPtr runCommandAsync(const std::shared_ptr<BKCommand>& command);
  // Raises what building the request raises (Backend's configuration
  // exception while unconfigured, the encoder's for refused parameters).
  static BKTaskPtr runCommandAsync(const std::shared_ptr<BKCommand>& command,
                                   const std::shared_ptr<Operation>& cancellationToken);

  // The signed JSON request operation for `command` on the shared client.
  // Not yet started. Local ids in the command are resolved first.
  static std::shared_ptr<BKNetJSONRequestOperation> createRequest(
      const std::shared_ptr<BKCommand>& command);
  // Adds the OAuth "Authorization" header with the configured credentials.
  static void signURLRequest(BKNetURLRequest& request);

  // The network queue: created once, thread-safely; lives for the process.
  static OperationQueue& queue();
  static void enqueue(const std::shared_ptr<Operation>& operation);
};

}  // namespace humvolt
