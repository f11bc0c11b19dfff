#pragma once

#include <memory>
#include <string_view>
#include <variant>

#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKCommandResult.hpp"
#include "backend/internal/BKError.hpp"
#include "backend/internal/transport/BKNetHTTPClient.hpp"
#include "backend/internal/transport/BKNetHTTPRequestOperation.hpp"
#include "backend/internal/transport/BKNetJSONRequestOperation.hpp"

namespace humvolt {

// What a sent command came to: its result, or the error to report.
using BKCommandOutcome = std::variant<std::shared_ptr<BKCommandResult>, BKError>;

// The HTTP side of a command: the signed request that carries it and the
// mapping of the reply to a result or an error.
//
// The request: POST to the command's operation under the client's base URL
// (".../2/find"), its parameters encoded (unsaved objects refused, objects
// allowed) plus "v" = "i1.2.19" and "iid" = the installation id (replacing
// parameters of those names), as the JSON body; a 60-second time-out; the
// OAuth "Authorization" header. Local ids must have been resolved before.
//
// The reply:
//  - a transport failure (no connection, time-out, a status outside 200-299,
//    a body that is not JSON by its content type, a body over the client's
//    size limit) gives code 100 with the transport error's description,
//    "temporary" yes unless the status was 401 or 500 or the body was too
//    large (trying again would fetch the same);
//  - otherwise the body is parsed and decoded; with a "result" and no
//    "error" the command succeeded; else the error is built from the reply
//    (its "code", 0 when absent);
//  - a body that cannot be read fails with code 0 and says why: "the reply
//    is not valid UTF-8 at byte N", "the reply is not JSON: <its first
//    bytes>" (these two also log "JSON deserialization failed. Error trace
//    is: %s"), "the reply is not valid <charset> text", or "the reply could
//    not be decoded: <reason>" for a typed value that does not decode (a
//    geo point out of range, say).
//
// Stateless; callable from any thread.
class BKCommandRequest {
 public:
  static constexpr double kTimeoutInterval = 60.0;
  static constexpr long kTransportErrorCode = 100;

  // The request for `command` on `client` (the shared backend client),
  // signed with the configured credentials. Raises Backend's configuration
  // exception while the client is not configured, and the encoder's
  // exceptions for parameters it refuses.
  static BKNetURLRequest requestForCommand(const BKCommand& command, const BKNetHTTPClient& client);

  // requestForCommand wrapped in an operation that is not yet started.
  static std::shared_ptr<BKNetJSONRequestOperation> operationForCommand(
      const BKCommand& command, const BKNetHTTPClient& client);

  // The outcome of a finished request operation.
  static BKCommandOutcome outcomeOfOperation(const BKNetHTTPRequestOperation& operation);

  // The outcome of a reply body that passed the transport.
  static BKCommandOutcome outcomeOfReplyText(std::string_view body);
};

}  // namespace humvolt
