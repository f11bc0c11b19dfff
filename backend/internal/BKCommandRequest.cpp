#include "backend/internal/BKCommandRequest.hpp"

#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKRequestSigner.hpp"
#include "backend/internal/transport/BKNetErrors.hpp"
#include "platform/Log.hpp"

namespace humvolt {

BKNetURLRequest BKCommandRequest::requestForCommand(const BKCommand& command,
                                                    const BKNetHTTPClient& client) {
  BKValue encoded = BKInternalUtils::encodeObject(BKValue(command.params()), false, true);
  auto parameters = std::make_shared<BKMap>(encoded.isMap() ? *encoded.map() : BKMap());
  parameters->set("v", StringPrintf("i%s", kBKClientVersion));
  parameters->set("iid", BKInternalUtils::installationId());
  BKNetURLRequest request =
      client.requestWithMethod("POST", command.serverOperation(), BKValue(parameters));
  request.setTimeoutInterval(kTimeoutInterval);
  BKRequestSigner::signURLRequest(request);
  return request;
}

std::shared_ptr<BKNetJSONRequestOperation> BKCommandRequest::operationForCommand(
    const BKCommand& command, const BKNetHTTPClient& client) {
  return BKNetJSONRequestOperation::create(requestForCommand(command, client));
}

BKCommandOutcome BKCommandRequest::outcomeOfReplyText(const std::string& body) {
  BKValue reply = BKInternalUtils::decodeJSON(body);
  if (reply.isMap() && !reply.map()->contains("error") && reply.map()->contains("result")) {
    return std::make_shared<BKCommandResult>(reply.get("result"), body);
  }
  return BKInternalUtils::errorFromResult(reply);
}

BKCommandOutcome BKCommandRequest::outcomeOfOperation(const BKNetHTTPRequestOperation& operation) {
  if (std::optional<BKError> failure = operation.error()) {
    std::optional<BKNetURLResponse> response = operation.response();
    int status = response ? response->statusCode() : 0;
    bool temporary = status != 401 && status != 500;
    BKValue result = BKValue::makeMap({{"code", kTransportErrorCode},
                                       {"error", BKNetErrors::localizedDescription(*failure)},
                                       {"temporary", temporary}});
    return BKInternalUtils::errorFromResult(result);
  }
  // A body that is not text in its charset reads as no text, which does not
  // parse either.
  return outcomeOfReplyText(operation.responseString().value_or(""));
}

}  // namespace humvolt
