#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/internal/networking/BKHTTPError.hpp"
#include "backend/internal/networking/BKHTTPHeaders.hpp"
#include "backend/internal/networking/BKHTTPResponse.hpp"
#include "backend/internal/networking/BKMultipartRequest.hpp"

namespace humvolt {

// One HTTP/1.1 exchange of the stream client over its own plain TCP
// connection: writes the request head and an optional multipart body, parses
// the reply incrementally (BKHTTPResponse) into memory or a file, and ends
// with exactly one status:
//   1 success (HTTP 200-299), 2 HTTP error (300-599, and codes outside
//   200-599), 3 stream error (networkError() says which: socket errors,
//   malformed or truncated replies, bodies that could not be stored, and a
//   server silent for timeout() seconds), 4 cancelled.
// Only the first ending counts (under lock_). A streamed body reaches its
// target only with status 1.
//
// Threads: configure the command (timeout, headers, request, blocks) before
// sendInBackground(); all socket work then runs on the stream client's
// network thread (BKNetworkingUtils::networkThread()). cancel(), status(),
// isFinished() and the waits may be called from any thread; read response()
// once isFinished(). Upload progress is delivered on the main queue.
//
// Ownership: hold it by std::shared_ptr; a running command keeps itself
// alive until it has finished. A finished command is not reused.
class BKHTTPCommand : public std::enable_shared_from_this<BKHTTPCommand> {
 public:
  enum Status : std::int32_t {
    kRunning = 0,
    kSuccess = 1,
    kHTTPError = 2,
    kStreamError = 3,
    kCancelled = 4,
  };
  static constexpr double kDefaultTimeout = 8.0;
  static constexpr std::size_t kReadSize = 64 * 1024;

  static std::shared_ptr<BKHTTPCommand> getCommandWithURL(const std::string& url);
  static std::shared_ptr<BKHTTPCommand> postCommandWithURL(const std::string& url);
  explicit BKHTTPCommand(std::string url);
  ~BKHTTPCommand();
  BKHTTPCommand(const BKHTTPCommand&) = delete;
  BKHTTPCommand& operator=(const BKHTTPCommand&) = delete;

  // sendInBackground() then waitUntilFinished().
  void send();
  void sendInBackground();
  void waitUntilFinished();
  // False when `seconds` passed first.
  bool waitUntilFinishedFor(double seconds);
  void cancel();
  bool isFinished() const;
  bool isCancelled() const;

  const std::string& url() const { return url_; }
  double timeout() const { return timeout_; }
  void setTimeout(double seconds) { timeout_ = seconds; }
  bool usePersistentConnection() const { return usePersistentConnection_; }
  void setUsePersistentConnection(bool use) { usePersistentConnection_ = use; }
  BKHTTPHeaders& requestHeaders() { return requestHeaders_; }
  const std::shared_ptr<BKMultipartRequest>& request() const { return request_; }
  void setRequest(std::shared_ptr<BKMultipartRequest> request) { request_ = std::move(request); }
  void setUploadProgressBlock(std::function<void(int)> block) {
    uploadProgressBlock_ = std::move(block);
  }
  const std::shared_ptr<BKHTTPResponse>& response() const { return response_; }
  // Runs once on the network thread when the command has finished, whatever
  // its status (also when cancelled before it was sent). Set it before
  // sendInBackground() or cancel().
  void setCompletionHandler(std::function<void()> handler) {
    completionHandler_ = std::move(handler);
  }

  std::int32_t status() const;
  std::optional<BKHTTPError> networkError() const;
  std::int64_t bytesUploaded() const { return bytesUploaded_; }

 private:
  struct Connection;

  // Network thread.
  void start();
  void onConnected(const std::error_code& error);
  void writeHead();
  void writeBody();
  void startReading();
  void onRead(const std::error_code& error, std::size_t length);
  void armTimer();
  void didTimeout();
  void reportUploadProgress(int percent);
  bool ended() const;  // finished, or an ending is on its way
  void finishWithHTTPStatus();
  void finishWithError(BKHTTPError error);
  void finishWithResponseError();
  void didFinish();

  const std::string url_;
  BKHTTPHeaders requestHeaders_ = BKHTTPHeaders::initRequest();
  std::shared_ptr<BKMultipartRequest> request_;
  std::shared_ptr<BKHTTPResponse> response_ = BKHTTPResponse::response();
  double timeout_ = kDefaultTimeout;
  bool usePersistentConnection_ = true;
  std::function<void(int)> uploadProgressBlock_;
  std::function<void()> completionHandler_;

  // Network thread only.
  std::unique_ptr<Connection> connection_;
  std::string requestHeaderData_;
  std::int64_t bytesUploaded_ = 0;
  bool sentRequestHeaders_ = false;
  bool isNetworkActive_ = false;
  bool cleanedUp_ = false;
  int lastUploadPercent_ = -1;
  std::shared_ptr<BKHTTPCommand> referenceCycleToPreventZombification_;

  mutable std::mutex lock_;
  std::condition_variable doneCondition_;
  std::int32_t status_ = kRunning;           // guarded by lock_
  bool isCancelled_ = false;                 // guarded by lock_
  bool isFinished_ = false;                  // guarded by lock_
  bool started_ = false;                     // guarded by lock_
  std::optional<BKHTTPError> networkError_;  // guarded by lock_
};

}  // namespace humvolt
