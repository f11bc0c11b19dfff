/*
 * Builds the signed POST that carries a command and maps what comes back to a BKCommandOutcome.
 * requestForCommand encodes the command's params, adds the client version and installation id,
 * sets the time-out and signs the request. operationForCommand wraps that request in an operation.
 * outcomeOfOperation turns a transport failure into a code-100 error with a "temporary" flag.
 * Otherwise it passes the body text to outcomeOfReplyText, which separates results, server errors
 * and unreadable bodies.
 */
#include "backend/internal/BKCommandRequest.hpp"

#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKJSONReader.hpp"
#include "backend/internal/BKRequestSigner.hpp"
#include "backend/internal/transport/BKNetErrors.hpp"
#include "backend/internal/transport/BKNetTextEncoding.hpp"
#include "platform/Log.hpp"

namespace humvolt {

BKNetURLRequest BKCommandRequest::requestForCommand(const BKCommand& command,
                                                    const BKNetHTTPClient& client) {
  BKValue encoded = BKInternalUtils::encodeObject(BKValue(command.params()), false, true);
  // A non-map encoding leaves an empty map, so "v" and "iid" are sent anyway; they overwrite any
  // parameters of those names.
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

namespace {

constexpr size_t kPreviewBytes = 64;

// The start of `body` as printable ASCII in quotes: other bytes as \xNN,
// "..." after a cut.
std::string Preview(std::string_view body) {
  std::string out = "\"";
  for (size_t i = 0; i < body.size() && i < kPreviewBytes; ++i) {
    const auto byte = static_cast<unsigned char>(body[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
    } else {
      out += StringPrintf("\\x%02X", byte);
    }
  }
  out += '"';
  if (body.size() > kPreviewBytes) out += "...";
  return out;
}

// Tells a literal null reply, with whitespace around it allowed, from a body that decoded to null
// because it is not JSON.
bool IsJSONNull(std::string_view body) {
  return BKNetHTTPHeaderFields::TrimWhitespace(body) == "null";
}

BKError UnreadableReply(const std::string& message) {
  return BKInternalUtils::errorWithCode(0, message);
}

}  // namespace

BKCommandOutcome BKCommandRequest::outcomeOfReplyText(std::string_view body) {
  BKValue reply;
  try {
    reply = BKInternalUtils::decodeJSON(body);
  } catch (const std::exception& exception) {
    return UnreadableReply(StringPrintf("the reply could not be decoded: %s", exception.what()));
  }
  // Invalid UTF-8 is reported first, by its offset. A valid body such as <html> then gives "the
  // reply is not JSON: "<html>"".
  if (reply.isNull() && !IsJSONNull(body)) {
    size_t invalid = BKJSONReader::firstInvalidUTF8(body);
    if (invalid != std::string_view::npos) {
      return UnreadableReply(StringPrintf("the reply is not valid UTF-8 at byte %zu", invalid));
    }
    return UnreadableReply("the reply is not JSON: " + Preview(body));
  }
  // A map carrying both "result" and "error", a non-map reply and a literal null all go to
  // errorFromResult.
  if (reply.isMap() && !reply.map()->contains("error") && reply.map()->contains("result")) {
    return std::make_shared<BKCommandResult>(reply.get("result"), std::string(body));
  }
  return BKInternalUtils::errorFromResult(reply);
}

BKCommandOutcome BKCommandRequest::outcomeOfOperation(const BKNetHTTPRequestOperation& operation) {
  if (std::optional<BKError> failure = operation.error()) {
    std::optional<BKNetURLResponse> response = operation.response();
    // With no response the status is 0, so the failure counts as temporary unless the body was too
    // large. A 401 or 500 is final and a 503 is temporary.
    int status = response ? response->statusCode() : 0;
    bool temporary =
        status != 401 && status != 500 && failure->code != kBKNetURLErrorDataLengthExceedsMaximum;
    BKValue result = BKValue::makeMap({{"code", kTransportErrorCode},
                                       {"error", BKNetErrors::localizedDescription(*failure)},
                                       {"temporary", temporary}});
    return BKInternalUtils::errorFromResult(result);
  }
  std::optional<std::string_view> text = operation.responseTextView();
  // No text view means the body was not valid in its charset, which is UTF-8 when the response
  // names none; with no response the message names an empty charset.
  if (!text) {
    std::optional<BKNetURLResponse> response = operation.response();
    std::string charset =
        response ? response->textEncodingName().value_or(BKNetTextEncoding::kUTF8) : "";
    return UnreadableReply(StringPrintf("the reply is not valid %s text", charset.c_str()));
  }
  return outcomeOfReplyText(*text);
}

}  // namespace humvolt
