/*
 * Specializes the HTTP operation for JSON: its own process-wide list of acceptable content types,
 * seeded with three JSON types, replaces the base's list through the virtual snapshot getter.
 * responseJSON() parses the body once after the operation finishes, under the operation's lock,
 * and records a parse failure as JSONError(), which error() puts ahead of the HTTP and connection
 * errors. The completion path skips cancelled operations, reports errors already known at once,
 * and otherwise parses on a serial processing queue before choosing the success or failure queue.
 */
#include "backend/internal/transport/BKNetJSONRequestOperation.hpp"

#include <algorithm>
#include <mutex>

#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/transport/BKNetErrors.hpp"

namespace humvolt {
namespace {

constexpr char kCocoaErrorDomain[] = "NSCocoaErrorDomain";
constexpr long kPropertyListReadCorruptError = 3840;

std::mutex& ClassSetsLock() {
  static std::mutex lock;
  return lock;
}

// Replaced, never changed in place, so that snapshots stay as they were.
// Never destroyed: the network thread judges replies with it while the
// process exits.
BKNetHTTPRequestOperation::ContentTypeList& ContentTypes() {  // guarded by ClassSetsLock()
  // Never null, so acceptableContentTypes() always has a value and the JSON operation never
  // accepts any type.
  static auto* types = new BKNetHTTPRequestOperation::ContentTypeList(
      std::make_shared<const std::vector<std::string>>(
          std::vector<std::string>{"application/json", "text/json", "text/javascript"}));
  return *types;
}

const std::shared_ptr<DispatchQueue>& ProcessingQueue() {
  // A single serial queue shared by every JSON operation, so bodies are parsed one at a time.
  static const std::shared_ptr<DispatchQueue> queue =
      DispatchQueue::createSerial("com.humvolt.backend.networking.json-request.processing");
  return queue;
}

}  // namespace

std::shared_ptr<BKNetJSONRequestOperation> BKNetJSONRequestOperation::create(
    BKNetURLRequest request) {
  return make<BKNetJSONRequestOperation>(std::move(request));
}

std::shared_ptr<BKNetJSONRequestOperation>
BKNetJSONRequestOperation::JSONRequestOperationWithRequest(BKNetURLRequest request,
                                                           JSONSuccessBlock success,
                                                           JSONFailureBlock failure) {
  std::shared_ptr<BKNetJSONRequestOperation> operation = create(std::move(request));
  operation->setCompletionBlockWithSuccess(
      [success](const std::shared_ptr<BKNetHTTPRequestOperation>& op, const std::string&) {
        // The closures are handed the operation created here, which is a
        // BKNetJSONRequestOperation.
        auto json = std::static_pointer_cast<BKNetJSONRequestOperation>(op);
        if (success) success(json->request(), json->response(), json->responseJSON());
      },
      [failure](const std::shared_ptr<BKNetHTTPRequestOperation>& op, const BKError& error) {
        auto json = std::static_pointer_cast<BKNetJSONRequestOperation>(op);
        // responseJSON() is null in the failure closure unless the body parsed before the error
        // was found.
        if (failure) failure(json->request(), json->response(), error, json->responseJSON());
      });
  return operation;
}

BKNetJSONRequestOperation::BKNetJSONRequestOperation(BKNetURLRequest request)
    : BKNetHTTPRequestOperation(std::move(request)) {}

std::optional<std::vector<std::string>> BKNetJSONRequestOperation::acceptableContentTypes() {
  std::lock_guard<std::mutex> hold(ClassSetsLock());
  return *ContentTypes();
}

void BKNetJSONRequestOperation::addAcceptableContentTypes(const std::vector<std::string>& types) {
  std::lock_guard<std::mutex> hold(ClassSetsLock());
  // Copy, extend without duplicates, then swap, so snapshots held by replies in flight stay as
  // they were.
  auto next = std::make_shared<std::vector<std::string>>(*ContentTypes());
  for (const std::string& type : types) {
    if (std::find(next->begin(), next->end(), type) == next->end()) next->push_back(type);
  }
  ContentTypes() = std::move(next);
}

BKNetHTTPRequestOperation::ContentTypeList BKNetJSONRequestOperation::classAcceptableContentTypes()
    const {
  std::lock_guard<std::mutex> hold(ClassSetsLock());
  return ContentTypes();
}

bool BKNetJSONRequestOperation::canProcessRequest(const BKNetURLRequest& request) {
  // A ".json" path is enough, whatever the Accept header says.
  if (request.url().pathExtension() == "json") return true;
  std::optional<std::string> accept = request.valueForHTTPHeaderField("Accept");
  if (!accept) return false;
  std::vector<std::string> types = *acceptableContentTypes();
  std::string_view rest = *accept;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // Parameters after ';' are cut before trimming: "text/html, application/json;q=0.9" fails on
    // "text/html", then matches "application/json". Matching is exact and case-sensitive.
    item = BKNetHTTPHeaderFields::TrimWhitespace(item.substr(0, item.find(';')));
    if (std::find(types.begin(), types.end(), item) != types.end()) return true;
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return false;
}

BKValue BKNetJSONRequestOperation::responseJSON() const {
  std::lock_guard<std::recursive_mutex> hold(lock());
  if (responseJSONComputed_) return responseJSON_;
  // Not finished: returns null without marking the value computed, so a later call can still
  // parse.
  if (!isFinishedLocked()) return nullptr;
  // Marked before parsing, so a failed or skipped parse is never retried.
  responseJSONComputed_ = true;
  std::string body = responseData();
  // Calls the base error() directly so the JSON error is not read twice; an HTTP rejection leaves
  // the value null without parsing.
  if (body.empty() || JSONError_ || BKNetHTTPRequestOperation::error()) return nullptr;
  BKValue parsed = BKInternalUtils::parseJSON(body);
  // A null result counts as a failure unless the body is literally "null"; a body of " null "
  // parses to null with no error.
  if (parsed.isNull() && BKNetHTTPHeaderFields::TrimWhitespace(body) != "null") {
    JSONError_ =
        BKNetErrors::make(kCocoaErrorDomain, kPropertyListReadCorruptError,
                          "The data couldn't be read because it isn't in the correct format.",
                          request().url().absoluteString());
    return nullptr;
  }
  responseJSON_ = parsed;
  return responseJSON_;
}

std::optional<BKError> BKNetJSONRequestOperation::JSONError() const {
  std::lock_guard<std::recursive_mutex> hold(lock());
  return JSONError_;
}

std::optional<BKError> BKNetJSONRequestOperation::error() const {
  // A parse failure outranks the HTTP and connection errors.
  if (std::optional<BKError> jsonError = JSONError()) return jsonError;
  return BKNetHTTPRequestOperation::error();
}

void BKNetJSONRequestOperation::deliverCompletion(const SuccessBlock& success,
                                                  const FailureBlock& failure) {
  // A cancelled operation gets neither closure.
  if (isCancelled()) return;
  auto self = std::static_pointer_cast<BKNetJSONRequestOperation>(shared_from_this());
  // An error known before parsing goes to the failure closure without queuing a parse.
  if (std::optional<BKError> error = self->error()) {
    if (failure) failureQueue()->async([self, failure, error = *error] { failure(self, error); });
    return;
  }
  ProcessingQueue()->async([self, success, failure] {
    self->responseJSON();
    // Checked again because parsing may just have set JSONError().
    if (std::optional<BKError> error = self->error()) {
      if (failure)
        self->failureQueue()->async([self, failure, error = *error] { failure(self, error); });
    } else if (success) {
      self->successQueue()->async([self, success] { success(self, self->responseData()); });
    }
  });
}

}  // namespace humvolt
