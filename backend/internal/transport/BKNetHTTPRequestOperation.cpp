/*
 * Judges an HTTP reply against acceptable status codes and content types, and delivers the outcome
 * to success or failure closures on their queues. The acceptable sets live in process-wide shared
 * pointers behind one mutex; add calls build a new set and swap the pointer, so a snapshot taken
 * by classAcceptableStatusCodes() or classAcceptableContentTypes() never changes under a reader.
 * HTTPError() reads each snapshot once and, when the operation has finished, caches its verdict,
 * and error() puts that verdict ahead of the connection's own error. Completion closures are armed
 * when the operation starts, or at once if it is already executing, and are moved out and run once
 * by the base's completion block.
 */
#include "backend/internal/transport/BKNetHTTPRequestOperation.hpp"

#include <mutex>

#include "backend/internal/transport/BKNetErrors.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

std::mutex& ClassSetsLock() {
  static std::mutex lock;
  return lock;
}

// Replaced, never changed in place, so that snapshots stay as they were.
// Both are never destroyed: the network thread judges replies with them
// while the process exits.
BKNetHTTPRequestOperation::StatusCodeSet& StatusCodes() {  // guarded by ClassSetsLock()
  // The default set holds the 100 codes from 200 through 299.
  static auto* codes = new BKNetHTTPRequestOperation::StatusCodeSet([] {
    auto range = std::make_shared<std::set<int>>();
    for (int code = 200; code <= 299; ++code) range->insert(code);
    return range;
  }());
  return *codes;
}

BKNetHTTPRequestOperation::ContentTypeList& ContentTypes() {  // guarded by ClassSetsLock()
  // Starts null, which accepts any content type.
  static auto* types = new BKNetHTTPRequestOperation::ContentTypeList();
  return *types;
}

std::string DescribeContentTypes(const std::vector<std::string>& types) {
  std::string text = "{";
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) text += ", ";
    text += types[i];
  }
  return text + "}";
}

// An empty set accepts every status; no list accepts every content type.
bool IsAcceptableStatusCode(const std::set<int>& codes, int statusCode) {
  // The reply's code must be in the set exactly: with the default set, 304 is rejected.
  return codes.empty() || codes.count(statusCode) != 0;
}

bool IsAcceptableContentType(const std::vector<std::string>* types, const std::string& mimeType) {
  // An empty list that is not null accepts nothing.
  return !types || std::find(types->begin(), types->end(), mimeType) != types->end();
}

}  // namespace

std::shared_ptr<BKNetHTTPRequestOperation> BKNetHTTPRequestOperation::create(
    BKNetURLRequest request) {
  return make<BKNetHTTPRequestOperation>(std::move(request));
}

BKNetHTTPRequestOperation::BKNetHTTPRequestOperation(BKNetURLRequest request)
    : BKNetURLConnectionOperation(std::move(request)) {}

std::set<int> BKNetHTTPRequestOperation::acceptableStatusCodes() {
  std::lock_guard<std::mutex> hold(ClassSetsLock());
  // Returns a copy of the set, not the shared snapshot.
  return *StatusCodes();
}

void BKNetHTTPRequestOperation::addAcceptableStatusCodes(const std::set<int>& codes) {
  std::lock_guard<std::mutex> hold(ClassSetsLock());
  // Copy, extend, then swap in, so a reply being judged with the old snapshot sees no change.
  auto next = std::make_shared<std::set<int>>(*StatusCodes());
  next->insert(codes.begin(), codes.end());
  StatusCodes() = std::move(next);
}

std::optional<std::vector<std::string>> BKNetHTTPRequestOperation::acceptableContentTypes() {
  std::lock_guard<std::mutex> hold(ClassSetsLock());
  if (!ContentTypes()) return std::nullopt;
  return *ContentTypes();
}

void BKNetHTTPRequestOperation::addAcceptableContentTypes(const std::vector<std::string>& types) {
  std::lock_guard<std::mutex> hold(ClassSetsLock());
  ContentTypeList& current = ContentTypes();
  // Adding to the null list starts from empty, so the first add turns "any type" into "only the
  // added types". Duplicates are skipped and the order of first addition kept.
  auto next = current ? std::make_shared<std::vector<std::string>>(*current)
                      : std::make_shared<std::vector<std::string>>();
  for (const std::string& type : types) {
    if (std::find(next->begin(), next->end(), type) == next->end()) next->push_back(type);
  }
  current = std::move(next);
}

BKNetHTTPRequestOperation::StatusCodeSet BKNetHTTPRequestOperation::classAcceptableStatusCodes()
    const {
  std::lock_guard<std::mutex> hold(ClassSetsLock());
  // Copies the pointer under the lock; a later add swaps the stored pointer but leaves this
  // snapshot as it was.
  return StatusCodes();
}

BKNetHTTPRequestOperation::ContentTypeList BKNetHTTPRequestOperation::classAcceptableContentTypes()
    const {
  std::lock_guard<std::mutex> hold(ClassSetsLock());
  return ContentTypes();
}

std::string BKNetHTTPRequestOperation::DescribeStatusCodes(const std::set<int>& codes) {
  std::string text;
  auto it = codes.begin();
  while (it != codes.end()) {
    int first = *it;
    int last = first;
    // Extends the run while each next code is one more than the last. {200..299, 304} yields
    // "200-299" and then "304", joined as "200-299,304"; an empty set yields "".
    for (++it; it != codes.end() && *it == last + 1; ++it) last = *it;
    if (!text.empty()) text += ",";
    text += first == last ? StringPrintf("%lu", static_cast<unsigned long>(first))
                          : StringPrintf("%lu-%lu", static_cast<unsigned long>(first),
                                         static_cast<unsigned long>(last));
  }
  return text;
}

bool BKNetHTTPRequestOperation::hasAcceptableStatusCode() const {
  std::optional<BKNetURLResponse> reply = response();
  // No reply yet counts as not acceptable.
  if (!reply) return false;
  return IsAcceptableStatusCode(*classAcceptableStatusCodes(), reply->statusCode());
}

bool BKNetHTTPRequestOperation::hasAcceptableContentType() const {
  std::optional<BKNetURLResponse> reply = response();
  if (!reply) return false;
  return IsAcceptableContentType(classAcceptableContentTypes().get(), reply->MIMEType());
}

std::optional<BKError> BKNetHTTPRequestOperation::HTTPError() const {
  std::lock_guard<std::recursive_mutex> hold(lock());
  // Once cached, the verdict stands even if the class sets change later.
  if (HTTPErrorComputed_) return HTTPError_;
  const std::optional<BKNetURLResponse>& reply = responseLocked();
  if (!reply) return std::nullopt;
  std::optional<BKError> error;
  const std::string& url = reply->URL().absoluteString();
  const StatusCodeSet codes = classAcceptableStatusCodes();
  const ContentTypeList types = classAcceptableContentTypes();
  // The sets are read once here; the checks below reuse them and the reply.
  if (!IsAcceptableStatusCode(*codes, reply->statusCode())) {
    error =
        BKNetErrors::make(kBKNetNetworkingErrorDomain, kBKNetURLErrorBadServerResponse,
                          StringPrintf("Expected status code in (%s), got %d",
                                       DescribeStatusCodes(*codes).c_str(), reply->statusCode()),
                          url);
  } else if (responseDataLength() > 0 && !IsAcceptableContentType(types.get(), reply->MIMEType())) {
    const std::string& mime = reply->MIMEType();
    error = BKNetErrors::make(
        kBKNetNetworkingErrorDomain, kBKNetURLErrorCannotDecodeContentData,
        StringPrintf("Expected content type %s, got %s", DescribeContentTypes(*types).c_str(),
                     mime.empty() ? "(null)" : mime.c_str()),
        url);
  }
  // Only a finished operation's verdict is cached; one computed mid-transfer is returned but
  // recomputed next time.
  if (isFinishedLocked()) {
    HTTPError_ = error;
    HTTPErrorComputed_ = true;
  }
  return error;
}

std::optional<BKError> BKNetHTTPRequestOperation::error() const {
  // A rejected reply outranks the connection's own error.
  if (std::optional<BKError> rejected = HTTPError()) return rejected;
  return BKNetURLConnectionOperation::error();
}

void BKNetHTTPRequestOperation::operationWillPause() {
  BKNetURLRequest next = request();
  // Asks the server to resume from the bytes already received: 4096 bytes held gives
  // "bytes=4096-".
  next.setValue(StringPrintf("bytes=%llu-", static_cast<unsigned long long>(responseData().size())),
                "Range");
  if (std::optional<BKNetURLResponse> reply = response()) {
    if (std::optional<std::string> etag = reply->allHeaderFields().value("ETag")) {
      // If-Range makes the server send the whole body again if the ETag no longer matches, instead
      // of a range from a changed resource.
      next.setValue(*etag, "If-Range");
    }
  }
  // Replaces the request, so a resumed transfer sends these headers.
  replaceRequestLocked(std::move(next));
}

void BKNetHTTPRequestOperation::setSuccessCallbackQueue(std::shared_ptr<DispatchQueue> queue) {
  std::lock_guard<std::recursive_mutex> hold(lock());
  successQueue_ = std::move(queue);
}

void BKNetHTTPRequestOperation::setFailureCallbackQueue(std::shared_ptr<DispatchQueue> queue) {
  std::lock_guard<std::recursive_mutex> hold(lock());
  failureQueue_ = std::move(queue);
}

std::shared_ptr<DispatchQueue> BKNetHTTPRequestOperation::successQueue() const {
  std::lock_guard<std::recursive_mutex> hold(lock());
  // An unset queue falls back to the main queue.
  return successQueue_ ? successQueue_ : DispatchQueue::main();
}

std::shared_ptr<DispatchQueue> BKNetHTTPRequestOperation::failureQueue() const {
  std::lock_guard<std::recursive_mutex> hold(lock());
  return failureQueue_ ? failureQueue_ : DispatchQueue::main();
}

void BKNetHTTPRequestOperation::setCompletionBlockWithSuccess(SuccessBlock success,
                                                              FailureBlock failure) {
  std::lock_guard<std::recursive_mutex> hold(lock());
  success_ = std::move(success);
  failure_ = std::move(failure);
  hasCompletion_ = true;
  // Armed already (started earlier), the block reads the new closures when
  // it runs; not yet started, it is armed by operationWillStart().
  if (!completionArmed_ && state() == State::kExecuting) armCompletionLocked();
}

void BKNetHTTPRequestOperation::operationWillStart() {
  // Arms at most once, however often the operation starts.
  if (hasCompletion_ && !completionArmed_) armCompletionLocked();
}

void BKNetHTTPRequestOperation::armCompletionLocked() {
  completionArmed_ = true;
  // The block holds the operation until it has run; the base drops it then.
  auto self = std::static_pointer_cast<BKNetHTTPRequestOperation>(shared_from_this());
  setCompletionBlock([self] {
    SuccessBlock success;
    FailureBlock failure;
    {
      std::lock_guard<std::recursive_mutex> hold(self->lock());
      // The closures are moved out under the lock, so a second run of the block finds them empty
      // and their captures are released after this delivery.
      success = std::move(self->success_);
      failure = std::move(self->failure_);
    }
    // Delivered outside the lock, so error() and the queue getters can take it themselves.
    self->deliverCompletion(success, failure);
  });
}

void BKNetHTTPRequestOperation::deliverCompletion(const SuccessBlock& success,
                                                  const FailureBlock& failure) {
  auto self = std::static_pointer_cast<BKNetHTTPRequestOperation>(shared_from_this());
  // error() here is the virtual one, so a subclass's error takes part in the choice.
  if (std::optional<BKError> error = this->error()) {
    // The error is copied into the task, and `self` keeps the operation alive until the failure
    // closure has run.
    if (failure) failureQueue()->async([self, failure, error = *error] { failure(self, error); });
  } else if (success) {
    successQueue()->async([self, success] { success(self, self->responseData()); });
  }
}

}  // namespace humvolt
