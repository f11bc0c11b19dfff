#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend/internal/networking/BKHTTPError.hpp"
#include "backend/internal/networking/BKHTTPHeaders.hpp"
#include "backend/internal/networking/BKHTTPResponseBody.hpp"

namespace humvolt {

// One HTTP reply being parsed: an incremental state machine fed with the
// bytes of the connection in pieces of any size (head incomplete → head
// complete, body chosen → body done). Parse errors are final and say what
// was wrong (errorDescription()).
//
// The body goes to memory (at most kMaxInMemoryBodyBytes), or, after
// streamBodyToPath(), to a temporary file beside the target that is moved to
// the target only when a 2xx reply's body is complete. Any other ending
// removes the temporary file, so nothing is ever written at the target but a
// whole body. A non-2xx reply's body is kept in memory even then, so that
// its text can be read.
//
// Not thread-safe: owned by one command and used on its network thread (or
// by a test); read the results once the command has finished.
class BKHTTPResponse {
 public:
  static constexpr std::int64_t kMaxInMemoryBodyBytes = 32 * 1024 * 1024;

  static std::shared_ptr<BKHTTPResponse> response();
  BKHTTPResponse();
  ~BKHTTPResponse();
  BKHTTPResponse(const BKHTTPResponse&) = delete;
  BKHTTPResponse& operator=(const BKHTTPResponse&) = delete;

  // Before any byte arrives: the body of a successful reply is to end up at
  // `path`.
  void streamBodyToPath(const std::string& path);
  const std::string& targetFilePath() const { return targetFilePath_; }

  // How many of the bytes belong to the reply, or -1 on a parse error or
  // when the body cannot be stored.
  std::int64_t appendBytes(const char* bytes, std::size_t length);
  bool done() const;
  // The connection has ended. True when the reply is complete (a body
  // without a length ends here); otherwise the reply fails as truncated.
  bool endOfStream();
  // Removes a temporary file that was not moved into place. Idempotent.
  void discardStreamedBody();

  const BKHTTPHeaders& headers() const { return headers_; }
  bool parseError() const { return error_.has_value(); }
  // The failure (malformed reply, truncated reply, body not stored), if any.
  const std::optional<BKHTTPError>& error() const { return error_; }
  bool isChunked() const { return chunked_; }

  // After done(): the body's bytes (read from the target file when it was
  // streamed there).
  std::optional<std::string> responseData() const;
  // After done(): the body as text when its type is text/*, application/json,
  // application/html or application/xml and it is valid UTF-8; else nothing.
  std::optional<std::string> responseString();

  // Called with the whole-percent progress of a body of known length, each
  // time it grows, on the main queue.
  void setProgressBlock(std::function<void(int)> block) { progressBlock_ = std::move(block); }

  // For the body classes.
  bool writeBody(const char* bytes, std::size_t length);
  void reportProgress(std::int64_t before, std::int64_t after);
  void failWith(BKHTTPErrc code, std::string description);

 private:
  bool startBody();
  bool completeBody();
  bool openTemporaryFile();

  BKHTTPHeaders headers_ = BKHTTPHeaders::initResponse();
  std::unique_ptr<BKHTTPResponseBody> body_;
  bool chunked_ = false;
  bool completed_ = false;
  std::optional<BKHTTPError> error_;

  std::string memory_;       // the body, when not streamed to a file
  int fileDescriptor_ = -1;  // the temporary file while it is written
  bool streaming_ = false;
  std::string tempFilePath_;    // "" once moved or removed
  std::string targetFilePath_;  // "" when the body stays in memory

  std::function<void(int)> progressBlock_;
  std::optional<std::optional<std::string>> responseString_;  // computed once
};

}  // namespace humvolt
