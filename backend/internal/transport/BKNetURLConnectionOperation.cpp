/*
 * Drives one request through a state machine kept under lock_ and leaves every side effect to
 * deliverEvents(). The public calls (start, cancel, pause, resume) and the connection callbacks
 * change state under lock_, and each change queues events in events_. After releasing lock_, each
 * caller runs deliverEvents(), which posts notifications, finishes the base Operation or posts
 * jobs to the network thread, in queue order. On the network thread, operationDidStart() creates
 * the BKNetURLConnection with this operation as delegate. The delegate callbacks then collect the
 * response head and body.
 */
#include "backend/internal/transport/BKNetURLConnectionOperation.hpp"

#include "backend/internal/transport/BKNetErrors.hpp"
#include "backend/internal/transport/BKNetNetworkThread.hpp"
#include "backend/internal/transport/BKNetNotificationCenter.hpp"
#include "backend/internal/transport/BKNetTextEncoding.hpp"

namespace humvolt {
namespace {

// The cancelled flag lets a ready operation go straight to finished. From kPaused only kReady
// passes, so resume() and the paused branch of cancel() go through kReady before startLocked()
// moves on to kExecuting.
bool TransitionAllowed(BKNetURLConnectionOperation::State from,
                       BKNetURLConnectionOperation::State to, bool cancelled) {
  using State = BKNetURLConnectionOperation::State;
  switch (from) {
    case State::kReady:
      return to == State::kExecuting || to == State::kPaused ||
             (to == State::kFinished && cancelled);
    case State::kExecuting:
      return to == State::kPaused || to == State::kFinished;
    case State::kPaused:
      return to == State::kReady;
    case State::kFinished:
      return false;
  }
  // Reached only for a State value outside the four enumerators; such a move is refused.
  return false;
}

// More than this is reserved only as it arrives.
constexpr std::int64_t kMaxReservedBodyBytes = 64 << 20;

}  // namespace

// Goes through make() so that a shared_ptr owns the object from the start, which the
// shared_from_this() calls below require.
std::shared_ptr<BKNetURLConnectionOperation> BKNetURLConnectionOperation::create(
    BKNetURLRequest request) {
  return make<BKNetURLConnectionOperation>(std::move(request));
}

BKNetURLConnectionOperation::BKNetURLConnectionOperation(BKNetURLRequest request)
    : request_(std::move(request)) {}

BKNetURLConnectionOperation::~BKNetURLConnectionOperation() = default;

// A refused move queues nothing, so callers may ask for a state without checking first. kDidFinish
// is queued before kMarkFinished, so observers hear of the end before waiters on the base
// Operation wake.
void BKNetURLConnectionOperation::setStateLocked(State state) {
  if (!TransitionAllowed(state_, state, Operation::isCancelled())) return;
  state_ = state;
  if (state == State::kExecuting) {
    events_.push_back(Event::kDidStart);
  } else if (state == State::kFinished) {
    events_.push_back(Event::kDidFinish);
    events_.push_back(Event::kMarkFinished);
  }
}

// Takes lock_ only to pop one event, so observers and markFinished() run without it and may call
// back into the operation. deliveryLock_ lets one thread drain the queue at a time, so events
// leave in queue order even when several callers deliver. Each network-thread job captures a
// shared_ptr to self, which keeps the operation alive until the job runs.
void BKNetURLConnectionOperation::deliverEvents() {
  std::lock_guard<std::mutex> delivering(deliveryLock_);
  for (;;) {
    Event event;
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      if (events_.empty()) return;
      event = events_.front();
      events_.pop_front();
    }
    switch (event) {
      case Event::kDidStart:
        BKNetNotificationCenter::defaultCenter().post(kBKNetOperationDidStartNotification, *this);
        break;
      case Event::kDidFinish:
        BKNetNotificationCenter::defaultCenter().post(kBKNetOperationDidFinishNotification, *this);
        break;
      case Event::kMarkFinished:
        markFinished();
        break;
      case Event::kStartConnection:
      case Event::kCancelConnection: {
        auto self = std::static_pointer_cast<BKNetURLConnectionOperation>(shared_from_this());
        if (event == Event::kStartConnection) {
          BKNetNetworkThread::shared().post([self] { self->operationDidStart(); });
        } else {
          BKNetNetworkThread::shared().post([self] { self->cancelConnection(); });
        }
        break;
      }
    }
  }
}

BKNetURLConnectionOperation::State BKNetURLConnectionOperation::state() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return state_;
}

// The lock scope ends before deliverEvents(), so the start notification and the connection job go
// out without lock_ held.
void BKNetURLConnectionOperation::start() {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    startLocked();
  }
  deliverEvents();
}

// Ignored unless ready, so a second start() does nothing. kDidStart is queued before
// kStartConnection, and delivery keeps that order.
void BKNetURLConnectionOperation::startLocked() {
  if (state_ != State::kReady) return;
  markExecuting();  // false after a resume: the base operation never stopped executing
  operationWillStart();
  setStateLocked(State::kExecuting);
  // Posted once lock_ is released: the network thread takes lock_ first
  // thing, and would otherwise wake only to wait for it.
  events_.push_back(Event::kStartConnection);
}

// Re-checks the state because a pause, cancel or finish may come between posting and running. An
// existing connection_ means a start already ran. A cancelled operation finishes without an error;
// a cancelled token fails it with the cancelled error instead.
void BKNetURLConnectionOperation::operationDidStart() {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ != State::kExecuting || connection_) return;
    if (Operation::isCancelled()) {
      finishLocked();
    } else if (cancellationToken_ && cancellationToken_->isCancelled()) {
      failLocked(BKNetErrors::make(kBKNetURLErrorDomain, kBKNetURLErrorCancelled, "cancelled",
                                   request_.url().absoluteString()));
    } else {
      auto self = std::static_pointer_cast<BKNetURLConnectionOperation>(shared_from_this());
      // The aliasing shared_ptr shares self's ownership but points at the delegate base, so the
      // connection gets a delegate that keeps the whole operation alive.
      connection_ = BKNetURLConnection::create(
          request_, std::shared_ptr<BKNetURLConnectionDelegate>(
                        self, static_cast<BKNetURLConnectionDelegate*>(this)));
      if (cancellationToken_) {
        // The check captures the token rather than this, and asks it afresh each time the
        // connection calls it.
        connection_->setAbortCheck([token = cancellationToken_] { return token->isCancelled(); });
      }
      connection_->start();
    }
    // A transfer under way leaves nothing to deliver. The caller that posted
    // this job may still hold deliveryLock_ on its way out of deliverEvents();
    // waiting for it would cost this thread a sleep and a wake-up per request.
    if (events_.empty()) return;
  }
  deliverEvents();
}

// Clearing connection_ makes a later cancelConnection() or pause job find nothing to cancel.
void BKNetURLConnectionOperation::finishLocked() {
  setStateLocked(State::kFinished);
  connection_.reset();
}

// Only a running operation records an error, so the first failure wins: finishing leaves
// kExecuting. Closing the stream stops later bytes from being stored.
void BKNetURLConnectionOperation::failLocked(const BKError& error) {
  if (state_ != State::kExecuting) return;
  error_ = error;
  streamOpen_ = false;
  finishLocked();
}

// Ignored once finished or already cancelled. The connection cancel is queued as an event so that
// it is posted after any pending start job. A ready operation that has not started yet finishes
// later, when operationDidStart() sees isCancelled().
void BKNetURLConnectionOperation::cancel() {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ == State::kFinished || Operation::isCancelled()) return;
    Operation::cancel();
    if (state_ == State::kPaused) {
      // Nothing would ever move a paused operation on; start it again so that
      // it finishes as cancelled and gives up its queue slot.
      setStateLocked(State::kReady);
      startLocked();
    } else {
      events_.push_back(Event::kCancelConnection);
    }
  }
  deliverEvents();
}

// Network thread. With no connection there is nothing to stop: the start job has not created one,
// or the operation already finished. The delegate hears nothing after a cancel, so the
// failLocked() here is what finishes the operation.
void BKNetURLConnectionOperation::cancelConnection() {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!connection_) return;
    connection_->cancel();
    failLocked(BKNetErrors::make(kBKNetURLErrorDomain, kBKNetURLErrorCancelled, "cancelled",
                                 request_.url().absoluteString()));
  }
  deliverEvents();
}

void BKNetURLConnectionOperation::setCancellationToken(std::shared_ptr<Operation> token) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  cancellationToken_ = std::move(token);
}

// Ignored while paused, finished or cancelled. resumeOffset_ records how many body bytes are kept,
// and connectionDidReceiveResponse() checks it when the transfer restarts.
void BKNetURLConnectionOperation::pause() {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ == State::kPaused || state_ == State::kFinished || Operation::isCancelled()) return;
    bool wasExecuting = state_ == State::kExecuting;
    operationWillPause();
    resumeOffset_ = static_cast<std::int64_t>(responseData_.size());
    setStateLocked(State::kPaused);
    if (wasExecuting) {
      auto self = std::static_pointer_cast<BKNetURLConnectionOperation>(shared_from_this());
      // The connection is cancelled on the network thread, where its callbacks run. Callbacks that
      // run before the job find state_ kPaused and drop their data.
      BKNetNetworkThread::shared().post([self] {
        std::lock_guard<std::recursive_mutex> hold(self->lock_);
        if (self->connection_) self->connection_->cancel();
        self->connection_.reset();
      });
      // Only an operation that announced its start announces an end, so
      // that observers' counts stay balanced.
      events_.push_back(Event::kDidFinish);
    }
  }
  deliverEvents();
}

// Moves paused → ready → executing in one locked section and queues a fresh kDidStart and
// kStartConnection. operationDidStart() then builds a new connection from request_, which a
// subclass may have replaced in operationWillPause().
void BKNetURLConnectionOperation::resume() {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ != State::kPaused) return;
    setStateLocked(State::kReady);
    startLocked();
  }
  deliverEvents();
}

BKNetURLRequest BKNetURLConnectionOperation::request() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return request_;
}

std::optional<BKNetURLResponse> BKNetURLConnectionOperation::response() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return response_;
}

std::optional<BKError> BKNetURLConnectionOperation::error() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return error_;
}

std::string BKNetURLConnectionOperation::responseData() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return responseData_;
}

size_t BKNetURLConnectionOperation::responseDataLength() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return responseData_.size();
}

// Before finishing, the body may still grow, so each call decodes it again. Only a finished
// operation caches the result, and a failed decode is cached as an empty optional.
std::optional<std::string> BKNetURLConnectionOperation::responseString() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (responseStringComputed_) return responseString_;
  if (!response_) return std::nullopt;
  std::optional<std::string> text = BKNetTextEncoding::decode(
      responseData_, response_->textEncodingName().value_or(BKNetTextEncoding::kUTF8));
  if (state_ == State::kFinished) {
    // Computed once, from the whole body.
    responseString_ = text;
    responseStringComputed_ = true;
  }
  return text;
}

std::optional<std::string_view> BKNetURLConnectionOperation::responseTextView() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (state_ != State::kFinished || !response_) return std::nullopt;
  // Finished is final: the body no longer changes, so a view of it stays
  // valid for the operation's life.
  if (BKNetTextEncoding::isUTF8(response_->textEncodingName().value_or(BKNetTextEncoding::kUTF8))) {
    return std::string_view(responseData_);
  }
  // Called to fill responseString_, which lock_ (recursive) allows from here. The view points into
  // that stable cache, not into the returned copy.
  if (!responseString()) return std::nullopt;
  return std::string_view(*responseString_);
}

std::int64_t BKNetURLConnectionOperation::totalBytesRead() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return totalBytesRead_;
}

void BKNetURLConnectionOperation::setUploadProgressBlock(ProgressBlock block) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  uploadProgress_ = std::move(block);
}

void BKNetURLConnectionOperation::setDownloadProgressBlock(ProgressBlock block) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  downloadProgress_ = std::move(block);
}

// Ignored unless executing, so a response that races a pause is dropped. Example: resumed with
// resumeOffset_ 40 000 and a 200 reply, the kept 40 000 bytes are discarded and counting restarts
// at 0; a 206 reply leaves them, and new bytes are appended.
void BKNetURLConnectionOperation::connectionDidReceiveResponse(const BKNetURLResponse& response) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (state_ != State::kExecuting) return;
  if (resumeOffset_ > 0 && response.statusCode() != 206) {
    // The server sent the whole body again instead of the rest.
    responseData_.clear();
    totalBytesRead_ = 0;
    resumeOffset_ = 0;
  }
  response_ = response;
  streamOpen_ = true;
  // One allocation for a body of announced length, not a doubling series.
  // The connection refuses bodies above the request's limit before this.
  const std::int64_t expected = response.expectedContentLength();
  // Example: a Content-Length of 10 MB reserves 10 MB at once. 100 MB is above the 64 MB cap, so
  // the string grows as data arrives. -1 reserves nothing.
  if (expected > 0 && expected <= kMaxReservedBodyBytes) {
    responseData_.reserve(static_cast<size_t>(expected));
  }
}

// The closure is copied under lock_ and called after release, so it runs without lock_ and may
// call back into the operation. Bytes count in totalBytesRead_ even when streamOpen_ is false and
// they are not stored.
void BKNetURLConnectionOperation::connectionDidReceiveData(const char* bytes, size_t length) {
  ProgressBlock progress;
  std::int64_t total = 0;
  std::int64_t expected = -1;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ != State::kExecuting) return;  // paused: the rest comes with the next request
    totalBytesRead_ += static_cast<std::int64_t>(length);
    if (streamOpen_) responseData_.append(bytes, length);
    progress = downloadProgress_;
    total = totalBytesRead_;
    if (response_) expected = response_->expectedContentLength();
  }
  if (progress) progress(static_cast<std::int64_t>(length), total, expected);
}

// Forwards the connection's counts unchanged; copied under lock_, called outside it.
void BKNetURLConnectionOperation::connectionDidSendBodyData(
    std::int64_t bytesWritten, std::int64_t totalBytesWritten,
    std::int64_t totalBytesExpectedToWrite) {
  ProgressBlock progress;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ != State::kExecuting) return;
    progress = uploadProgress_;
  }
  if (progress) progress(bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
}

// Only an executing operation finishes here; a callback after a pause is dropped.
void BKNetURLConnectionOperation::connectionDidFinishLoading() {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state_ != State::kExecuting) return;
    streamOpen_ = false;
    finishLocked();
  }
  deliverEvents();
}

// failLocked() checks the state itself, so a failure after a pause or finish is ignored.
void BKNetURLConnectionOperation::connectionDidFailWithError(const BKError& error) {
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    failLocked(error);
  }
  deliverEvents();
}

}  // namespace humvolt
