#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backend/internal/BKError.hpp"
#include "backend/internal/transport/BKNetURLConnection.hpp"
#include "backend/internal/transport/BKNetURLConnectionDelegate.hpp"
#include "backend/internal/transport/BKNetURLRequest.hpp"
#include "backend/internal/transport/BKNetURLResponse.hpp"
#include "platform/dispatch/Operation.hpp"

namespace humvolt {

// Runs one request as a queueable, asynchronous Operation: start() hands the
// request to a BKNetURLConnection on the network thread and returns; the
// operation finishes when the reply has arrived, failed or was cancelled.
// The reply body is collected in memory (responseData()).
//
// States: ready (1) → executing (2) → finished (3), and paused (-1). Only
// these moves happen; any other is ignored: ready → executing, paused, or
// (when cancelled) finished; executing → paused or finished; paused → ready.
// Entering executing posts kBKNetOperationDidStartNotification, entering
// finished kBKNetOperationDidFinishNotification, with the operation as
// object. A paused operation keeps its queue slot (the base Operation stays
// executing) until it is resumed and finishes.
//
// Guarantees: every connection callback runs on the network thread; the
// completion block (Operation::setCompletionBlock) runs once, on the
// default-priority queue, and is then dropped, so the operation and its
// closure do not keep each other alive. Progress closures run on the network
// thread and must be short. The start and finish notifications reach
// observers in the order of the state changes, on the thread that made the
// change, without lock_ held (an observer may call the operation); the base
// Operation counts as finished (waiters wake, the queue moves on) only after
// the finish notification was delivered.
//
// Made with create() (held by std::shared_ptr). Thread-safe: state, response,
// data, error and the cached response text are guarded by lock_ (recursive,
// as subclasses read them from inside their own locked sections).
class BKNetURLConnectionOperation : public Operation, public BKNetURLConnectionDelegate {
 public:
  enum class State : std::int16_t { kPaused = -1, kReady = 1, kExecuting = 2, kFinished = 3 };

  // (bytes in this step, total so far, total expected or -1)
  using ProgressBlock = std::function<void(std::int64_t bytes, std::int64_t totalBytes,
                                           std::int64_t totalBytesExpected)>;

  static std::shared_ptr<BKNetURLConnectionOperation> create(BKNetURLRequest request);
  ~BKNetURLConnectionOperation() override;

  // Operation.
  void start() override;
  void cancel() override;

  // Another operation whose cancellation cancels this one's work: a transfer
  // in flight stops within BKNetURLConnection::kAbortCheckIntervalMilliseconds
  // and fails with -999 "cancelled"; one not yet begun ends so at once when
  // it starts. Set it before start().
  void setCancellationToken(std::shared_ptr<Operation> token);

  // Stops the transfer and keeps what arrived; resume() starts it again.
  void pause();
  void resume();

  State state() const;
  bool isPaused() const { return state() == State::kPaused; }
  bool isConcurrent() const { return true; }
  // start() only posts the connection to the network thread.
  bool startsOnAnyThread() const override { return true; }

  BKNetURLRequest request() const;
  std::optional<BKNetURLResponse> response() const;
  // The connection's failure (the platform's error), when there was one.
  virtual std::optional<BKError> error() const;
  std::string responseData() const;
  size_t responseDataLength() const;
  // responseData() decoded with the reply's charset (UTF-8 when it names
  // none), computed once. Nothing before a reply with data has arrived, or
  // when the bytes are not valid in that charset.
  std::optional<std::string> responseString() const;
  // Once finished: the body as UTF-8 for a reader that checks UTF-8 itself.
  // With a UTF-8 charset (or none named) it is the body itself, unchecked and
  // not copied; with another charset it is responseString(). Nothing when the
  // operation has not finished or the body is not valid in its charset. The
  // view stays valid as long as the operation lives.
  std::optional<std::string_view> responseTextView() const;
  std::int64_t totalBytesRead() const;

  void setUploadProgressBlock(ProgressBlock block);
  void setDownloadProgressBlock(ProgressBlock block);

  // BKNetURLConnectionDelegate: network thread only.
  void connectionDidReceiveResponse(const BKNetURLResponse& response) override;
  void connectionDidReceiveData(const char* bytes, size_t length) override;
  void connectionDidSendBodyData(std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                 std::int64_t totalBytesExpectedToWrite) override;
  void connectionDidFinishLoading() override;
  void connectionDidFailWithError(const BKError& error) override;

 protected:
  explicit BKNetURLConnectionOperation(BKNetURLRequest request);

  // Makes a T (a subclass with a constructor taking the request).
  template <class T>
  static std::shared_ptr<T> make(BKNetURLRequest request) {
    return std::shared_ptr<T>(new T(std::move(request)));
  }

  std::recursive_mutex& lock() const { return lock_; }
  // Called under lock_ as the operation enters executing.
  virtual void operationWillStart() {}
  // Called under lock_ as a running or ready operation pauses, before the
  // state changes; subclasses prepare the request that resumes it.
  virtual void operationWillPause() {}
  // Under lock_: for subclasses that adjust the request before a resume.
  void replaceRequestLocked(BKNetURLRequest request) { request_ = std::move(request); }
  bool isFinishedLocked() const { return state_ == State::kFinished; }
  // Under lock_: the reply's head without a copy.
  const std::optional<BKNetURLResponse>& responseLocked() const { return response_; }

 private:
  // What the state machine leaves to be done outside lock_: notifications,
  // finishing the base Operation, and jobs for the network thread (posted in
  // event order, so a cancel never overtakes the start it cancels).
  enum class Event { kDidStart, kDidFinish, kMarkFinished, kStartConnection, kCancelConnection };

  // The state machine, under lock_. Observers hear of the changes when
  // deliverEvents() runs after the lock is released.
  void setStateLocked(State state);
  void startLocked();
  void finishLocked();
  void failLocked(const BKError& error);
  void deliverEvents();
  void operationDidStart();  // network thread
  void cancelConnection();   // network thread

  mutable std::recursive_mutex lock_;
  BKNetURLRequest request_;                            // guarded by lock_
  State state_ = State::kReady;                        // guarded by lock_
  std::optional<BKNetURLResponse> response_;           // guarded by lock_
  std::optional<BKError> error_;                       // guarded by lock_
  std::string responseData_;                           // guarded by lock_
  mutable std::optional<std::string> responseString_;  // guarded by lock_
  mutable bool responseStringComputed_ = false;        // guarded by lock_
  std::int64_t totalBytesRead_ = 0;                    // guarded by lock_
  std::int64_t resumeOffset_ = 0;                      // guarded by lock_
  bool streamOpen_ = false;                            // guarded by lock_
  std::shared_ptr<BKNetURLConnection> connection_;     // guarded by lock_
  std::shared_ptr<Operation> cancellationToken_;       // guarded by lock_
  ProgressBlock uploadProgress_;                       // guarded by lock_
  ProgressBlock downloadProgress_;                     // guarded by lock_
  std::deque<Event> events_;                           // guarded by lock_
  // Held while events are delivered, so that they go out one at a time in
  // the order they were made. Taken before lock_, never inside it.
  std::mutex deliveryLock_;
};

}  // namespace humvolt
