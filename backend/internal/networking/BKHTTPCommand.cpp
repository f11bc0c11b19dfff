/*
 * Runs one plain-http request on the network context. It parses the URL, connects through a
 * delegate's socket, writes the compiled header block and then the body part by part, and feeds
 * each read into the response until the reply is complete or the stream ends. Every handler holds
 * a shared pointer to the command, and a self-reference set in start and dropped in didFinish
 * keeps it alive while only the network side refers to it. A timer re-armed after each step of
 * progress ends the request when nothing happens for timeout_ seconds. status_, isFinished_ and
 * networkError_ are guarded by lock_, and the first finish path to move status_ off kRunning wins.
 */
#include "backend/internal/networking/BKHTTPCommand.hpp"

#include <array>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <chrono>

#include "backend/internal/networking/BKHTTPCommandDelegate.hpp"
#include "backend/internal/networking/BKNetworkingUtils.hpp"
#include "backend/internal/transport/BKNetURL.hpp"
#include "platform/Log.hpp"

namespace humvolt {

// Per-request timer, socket and read buffer, made by start and kept after the command finishes.
struct BKHTTPCommand::Connection {
  explicit Connection(asio::io_context& context) : timer(context) {}
  asio::steady_timer timer;
  std::shared_ptr<BKHTTPCommandDelegate::Socket> socket;
  std::array<char, kReadSize> readBuffer;
};

std::shared_ptr<BKHTTPCommand> BKHTTPCommand::getCommandWithURL(const std::string& url) {
  auto command = std::make_shared<BKHTTPCommand>(url);
  command->requestHeaders_.setVerb("GET");
  return command;
}

std::shared_ptr<BKHTTPCommand> BKHTTPCommand::postCommandWithURL(const std::string& url) {
  auto command = std::make_shared<BKHTTPCommand>(url);
  command->requestHeaders_.setVerb("POST");
  return command;
}

BKHTTPCommand::BKHTTPCommand(std::string url) : url_(std::move(url)) {
  requestHeaders_.setVerb("GET");
}

BKHTTPCommand::~BKHTTPCommand() = default;

void BKHTTPCommand::send() {
  sendInBackground();
  waitUntilFinished();
}

// Posts at most once: a command already started, or already ended (cancelled before sending), is
// not posted.
void BKHTTPCommand::sendInBackground() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (started_ || status_ != kRunning) return;
    started_ = true;
  }
  asio::post(BKNetworkingUtils::networkThread(), [self = shared_from_this()] {
    // Dropped in didFinish, or in start when cleanup already ran, so the command outlives its
    // caller's last pointer until it finishes.
    self->referenceCycleToPreventZombification_ = self;
    self->start();
  });
}

void BKHTTPCommand::waitUntilFinished() {
  std::unique_lock<std::mutex> hold(lock_);
  doneCondition_.wait(hold, [this] { return isFinished_; });
}

// False when the seconds run out before the command finishes.
bool BKHTTPCommand::waitUntilFinishedFor(double seconds) {
  std::unique_lock<std::mutex> hold(lock_);
  return doneCondition_.wait_for(hold, std::chrono::duration<double>(seconds),
                                 [this] { return isFinished_; });
}

bool BKHTTPCommand::isFinished() const {
  std::lock_guard<std::mutex> hold(lock_);
  return isFinished_;
}

bool BKHTTPCommand::isCancelled() const {
  std::lock_guard<std::mutex> hold(lock_);
  return isCancelled_;
}

std::int32_t BKHTTPCommand::status() const {
  std::lock_guard<std::mutex> hold(lock_);
  return status_;
}

std::optional<BKHTTPError> BKHTTPCommand::networkError() const {
  std::lock_guard<std::mutex> hold(lock_);
  return networkError_;
}

// cleanedUp_ is read without the lock because didFinish, its only writer, runs on the network
// context; status_ can be changed by cancel from any thread, so it is read under lock_.
bool BKHTTPCommand::ended() const {
  if (cleanedUp_) return true;
  std::lock_guard<std::mutex> hold(lock_);
  return status_ != kRunning;
}

void BKHTTPCommand::start() {
  if (ended()) {
    // A cancel that ran before this job has already cleaned up and will not run didFinish again,
    // so the self-reference just set must be dropped here. If cleanup is still pending, that
    // didFinish drops it instead.
    if (cleanedUp_) referenceCycleToPreventZombification_.reset();
    return;
  }
  std::optional<BKNetURL> url = BKNetURL::fromString(url_);
  // Only http URLs with a host are fetched; anything else finishes with kBadRequest before any
  // connection is made.
  if (!url || url->scheme() != "http" || url->host().empty()) {
    finishWithError({make_error_code(BKHTTPErrc::kBadRequest),
                     "the stream client only fetches plain http:// URLs, not \"" + url_ + "\""});
    return;
  }
  if (!usePersistentConnection_) requestHeaders_.addHeader("Connection", "close");
  requestHeaderData_ = requestHeaders_.compileRequestWithURL(*url, request_.get());
  bytesUploaded_ = 0;
  connection_ = std::make_unique<Connection>(BKNetworkingUtils::networkThread());
  isNetworkActive_ = true;
  BKNetworkingUtils::setNetworkActivityIndicatorVisible(true);
  // Armed before connecting so that a connect that hangs also times out.
  armTimer();
  connection_->socket =
      std::make_shared<BKHTTPCommandDelegate::Socket>(BKNetworkingUtils::networkThread());
  BKHTTPCommandDelegate::delegateForURL(*url)->connectToUrl(
      *url, connection_->socket,
      [self = shared_from_this()](std::error_code error) { self->onConnected(error); });
}

void BKHTTPCommand::onConnected(const std::error_code& error) {
  if (ended()) return;
  if (error) {
    finishWithError({error, "could not connect to " + url_ + ": " + error.message()});
    return;
  }
  armTimer();
  writeHead();
  // Reading starts alongside the write, so a reply that arrives before the body is fully sent is
  // still taken in.
  startReading();
}

void BKHTTPCommand::writeHead() {
  asio::async_write(
      *connection_->socket, asio::buffer(requestHeaderData_),
      [self = shared_from_this()](const std::error_code& error, std::size_t) {
        if (self->ended()) return;
        if (error) {
          self->finishWithError({error, "could not send the request: " + error.message()});
          return;
        }
        self->armTimer();
        // The header text is freed once it is on the wire.
        self->requestHeaderData_ = std::string();
        self->bytesUploaded_ = 0;
        self->sentRequestHeaders_ = true;
        self->writeBody();
      });
}

// Writes one buffer part per call and calls itself from the completion handler until
// bytesUploaded_ reaches the body length. A part of zero or fewer bytes before that point means
// the body stream failed or ended short.
void BKHTTPCommand::writeBody() {
  if (!request_ || bytesUploaded_ == request_->length()) {
    reportUploadProgress(100);
    return;
  }
  const char* bytes = nullptr;
  std::int64_t available = request_->bufferPart(&bytes, bytesUploaded_);
  if (available <= 0) {
    finishWithError(
        {make_error_code(BKHTTPErrc::kBadRequest),
         "could not read the request body: " + request_->streamError().value_or("it ended early")});
    return;
  }
  connection_->socket->async_write_some(
      asio::buffer(bytes, static_cast<std::size_t>(available)),
      [self = shared_from_this()](const std::error_code& error, std::size_t written) {
        if (self->ended()) return;
        if (error) {
          self->finishWithError({error, "could not send the request body: " + error.message()});
          return;
        }
        self->armTimer();
        self->bytesUploaded_ += static_cast<std::int64_t>(written);
        std::int64_t length = self->request_->length();
        // The product is taken in long double so that bytesUploaded_ * 100 cannot overflow; for
        // example 3000 of 8000 bytes gives 37. 100 is never reported here, only by the final call
        // at the top of writeBody.
        int percent =
            static_cast<int>(static_cast<long double>(self->bytesUploaded_) * 100 / length);
        if (self->bytesUploaded_ < length && percent > self->lastUploadPercent_) {
          self->reportUploadProgress(percent);
        }
        self->writeBody();
      });
}

void BKHTTPCommand::reportUploadProgress(int percent) {
  lastUploadPercent_ = percent;
  if (!uploadProgressBlock_) return;
  // The block is copied into the job, so clearing uploadProgressBlock_ in didFinish does not
  // affect calls already queued.
  BKNetworkingUtils::runOnMainQueue([block = uploadProgressBlock_, percent] { block(percent); });
}

void BKHTTPCommand::startReading() {
  connection_->socket->async_read_some(
      asio::buffer(connection_->readBuffer),
      [self = shared_from_this()](const std::error_code& error, std::size_t length) {
        self->onRead(error, length);
      });
}

// Bytes go to the response before the error is examined, because one read can deliver data and eof
// together. At eof the reply counts as complete only when endOfStream accepts the close as its
// end.
void BKHTTPCommand::onRead(const std::error_code& error, std::size_t length) {
  if (ended()) return;
  armTimer();
  if (length > 0) {
    if (response_->appendBytes(connection_->readBuffer.data(), length) < 0) {
      finishWithResponseError();
      return;
    }
    if (response_->done()) {
      finishWithHTTPStatus();
      return;
    }
  }
  if (error == asio::error::eof) {
    if (response_->endOfStream()) {
      finishWithHTTPStatus();
    } else {
      finishWithResponseError();
    }
    return;
  }
  if (error) {
    finishWithError({error, "the connection failed while reading the reply: " + error.message()});
    return;
  }
  startReading();
}

void BKHTTPCommand::armTimer() {
  // Re-arming cancels the previous wait, whose handler then sees an error.
  connection_->timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(timeout_)));
  // A weak pointer keeps a pending wait from holding the command alive; the error case covers
  // waits cancelled by re-arming or by didFinish.
  connection_->timer.async_wait([weak = weak_from_this()](const std::error_code& error) {
    if (error) return;
    if (auto self = weak.lock()) self->didTimeout();
  });
}

// Because every step re-arms the timer, the limit applies to each idle stretch, not to the whole
// request.
void BKHTTPCommand::didTimeout() {
  if (ended()) return;
  finishWithError({make_error_code(BKHTTPErrc::kTimedOut),
                   StringPrintf("the server sent nothing for %g seconds", timeout_)});
}

void BKHTTPCommand::finishWithHTTPStatus() {
  const int code = response_->headers().getStatusCode();
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (status_ != kRunning) return;
    // Only 2xx counts as success; 1xx and 3xx also become kHTTPError, and 1xx is logged as well.
    status_ = code >= 200 && code <= 299 ? kSuccess : kHTTPError;
  }
  if (code < 200)
    PlatformLog("WARNING: unsupported (non-error) HTTP code %ld", static_cast<long>(code));
  didFinish();
}

// The response's own error is preferred; without one, a generic malformed-reply error is used.
void BKHTTPCommand::finishWithResponseError() {
  const std::optional<BKHTTPError>& error = response_->error();
  finishWithError(error ? *error
                        : BKHTTPError{make_error_code(BKHTTPErrc::kMalformedReply),
                                      "the reply could not be parsed"});
}

void BKHTTPCommand::finishWithError(BKHTTPError error) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (status_ != kRunning) return;
    networkError_ = error;
    status_ = kStreamError;
  }
  PlatformLog("Encountered stream error: %s", error.description.c_str());
  didFinish();
}

// May be called from any thread. status_ changes at once under lock_, so pending handlers stop at
// ended(), while cleanup is posted to run on the network context after them.
void BKHTTPCommand::cancel() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (status_ != kRunning) return;
    isCancelled_ = true;
    status_ = kCancelled;
  }
  asio::post(BKNetworkingUtils::networkThread(),
             [self = shared_from_this()] { self->didFinish(); });
}

void BKHTTPCommand::didFinish() {
  if (cleanedUp_) return;
  cleanedUp_ = true;
  if (connection_) {
    std::error_code ignored;
    if (connection_->socket) connection_->socket->close(ignored);
    connection_->timer.cancel();
  }
  // A reply that did not succeed drops any body it streamed.
  if (status() != kSuccess) response_->discardStreamedBody();
  if (isNetworkActive_) {
    isNetworkActive_ = false;
    BKNetworkingUtils::setNetworkActivityIndicatorVisible(false);
  }
  uploadProgressBlock_ = nullptr;
  // Moved into a local so the command stays alive until this function returns, even when this was
  // its last reference.
  std::shared_ptr<BKHTTPCommand> keepAlive = std::move(referenceCycleToPreventZombification_);
  {
    std::lock_guard<std::mutex> hold(lock_);
    isFinished_ = true;
  }
  doneCondition_.notify_all();
  // Moved out so the handler runs at most once, after waiters have been woken.
  if (std::function<void()> handler = std::move(completionHandler_)) handler();
}

}  // namespace humvolt
