/*
 * Collects one HTTP reply for the stream client, either in memory or streamed to a file.
 * appendBytes() first feeds the head parser. Once the head is complete, startBody() picks the
 * framing and target and creates the body object, and later bytes go to that object. Streamed
 * bytes are written with writeBody() into a temporary file beside the target, and completeBody()
 * renames it into place. failWith() keeps the first error and deletes any partial file, and
 * endOfStream() decides whether a closing connection ended the reply properly.
 */
#include "backend/internal/networking/BKHTTPResponse.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "backend/internal/networking/BKNetworkingUtils.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Uses std::tolower on unsigned char values, so the comparison follows the C locale's case
  // rules.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// "file" gives ".", "/file" gives "/", and "a/b/c" gives "a/b".
std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Shared by all responses; together with the pid and the object address, it keeps temporary names
// distinct within the process.
std::atomic<unsigned long> temporaryFileCounter{0};

}  // namespace

std::shared_ptr<BKHTTPResponse> BKHTTPResponse::response() {
  return std::make_shared<BKHTTPResponse>();
}

BKHTTPResponse::BKHTTPResponse() = default;

// Removes a temporary file left behind; a completed body was already renamed and its path cleared.
BKHTTPResponse::~BKHTTPResponse() { discardStreamedBody(); }

// Must be set before the head completes, because startBody() reads it then.
void BKHTTPResponse::streamBodyToPath(const std::string& path) { targetFilePath_ = path; }

void BKHTTPResponse::failWith(BKHTTPErrc code, std::string description) {
  // Only the first error is kept; later failures do not overwrite it.
  if (error_) return;
  error_ = BKHTTPError{make_error_code(code), std::move(description)};
  discardStreamedBody();
}

std::int64_t BKHTTPResponse::appendBytes(const char* bytes, std::size_t length) {
  if (error_) return -1;
  if (completed_) return 0;
  std::size_t used = 0;
  if (!headers_.complete()) {
    std::int64_t head = headers_.appendBytes(bytes, length);
    if (head < 0) {
      PlatformLog("Malformed HTTP response header!");
      failWith(BKHTTPErrc::kMalformedReply, headers_.errorDescription());
      return -1;
    }
    // The whole piece still belonged to the head.
    if (!headers_.complete()) return static_cast<std::int64_t>(length);
    used = static_cast<std::size_t>(head);
    if (!startBody()) return -1;
  }
  // Bytes past the end of the body are left unconsumed. With 100 bytes, 60 of head and 30 of body,
  // 90 is returned.
  if (used < length && !body_->done()) {
    std::int64_t taken = body_->appendBytes(bytes + used, length - used);
    if (taken < 0) return -1;
    used += static_cast<std::size_t>(taken);
  }
  // Also completes replies whose body is empty, such as a 204 right after its head.
  if (body_->done() && !completeBody()) return -1;
  return static_cast<std::int64_t>(used);
}

bool BKHTTPResponse::startBody() {
  if (std::optional<std::string> coding = headers_.getHeader("Transfer-Encoding")) {
    // Only a single "chunked" coding is accepted, in any case; "gzip, chunked" is rejected.
    if (!EqualsIgnoringCase(*coding, "chunked")) {
      failWith(BKHTTPErrc::kMalformedReply, "unsupported Transfer-Encoding \"" + *coding + "\"");
      return false;
    }
    chunked_ = true;
  }
  const int status = headers_.getStatusCode();
  // Only 2xx replies go to the file; error replies are kept in memory.
  streaming_ = !targetFilePath_.empty() && status >= 200 && status <= 299;
  const std::int64_t length = headers_.contentLength();
  // A declared length is checked up front. Chunked and unknown-length bodies are checked piece by
  // piece in writeBody().
  if (!streaming_ && !chunked_ && length > kMaxInMemoryBodyBytes) {
    failWith(BKHTTPErrc::kBodyTooLarge,
             StringPrintf("a reply body of %lld bytes is larger than the %lld bytes kept in memory",
                          static_cast<long long>(length),
                          static_cast<long long>(kMaxInMemoryBodyBytes)));
    return false;
  }
  if (streaming_ && !openTemporaryFile()) return false;
  if (!streaming_ && length > 0) {
    // The reservation is capped at 1 MiB, so a large declared length does not allocate its full
    // size at once.
    memory_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(length, 1 << 20)));
  }
  body_ = BKHTTPResponseBody::bodyForResponse(*this);
  return true;
}

bool BKHTTPResponse::openTemporaryFile() {
  // Beside the target, so that the final move is a rename on one file system.
  tempFilePath_ =
      StringPrintf("%s/.BKHTTPCommand%p-%d-%lu.part", DirectoryOf(targetFilePath_).c_str(),
                   static_cast<void*>(this), static_cast<int>(getpid()), ++temporaryFileCounter);
  // O_EXCL makes the call fail rather than reuse an existing file.
  fileDescriptor_ = ::open(tempFilePath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fileDescriptor_ < 0) {
    // Copied at once so that logging cannot change errno before it is read.
    std::string reason = std::strerror(errno);
    tempFilePath_.clear();
    PlatformLog("Could not save HTTP response body to %s: %s", targetFilePath_.c_str(),
                reason.c_str());
    failWith(BKHTTPErrc::kCannotSaveBody,
             "could not save the body to " + targetFilePath_ + ": " + reason);
    return false;
  }
  return true;
}

bool BKHTTPResponse::writeBody(const char* bytes, std::size_t length) {
  if (!streaming_) {
    // Compares against the remaining room instead of adding, which cannot overflow while memory_
    // stays within the limit.
    if (static_cast<std::int64_t>(length) >
        kMaxInMemoryBodyBytes - static_cast<std::int64_t>(memory_.size())) {
      failWith(BKHTTPErrc::kBodyTooLarge,
               StringPrintf("the reply body is larger than the %lld bytes kept in memory",
                            static_cast<long long>(kMaxInMemoryBodyBytes)));
      return false;
    }
    memory_.append(bytes, length);
    return true;
  }
  while (length > 0) {
    ssize_t written = ::write(fileDescriptor_, bytes, length);
    // Interrupted writes are retried, and short writes loop until every byte is written.
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes is treated as a failure, so the loop cannot spin without progress.
    if (written <= 0) {
      std::string reason = written < 0 ? std::strerror(errno) : "nothing was written";
      PlatformLog("Could not save HTTP response body to %s: %s", targetFilePath_.c_str(),
                  reason.c_str());
      failWith(BKHTTPErrc::kCannotSaveBody,
               "could not save the body to " + targetFilePath_ + ": " + reason);
      return false;
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

void BKHTTPResponse::reportProgress(std::int64_t before, std::int64_t after) {
  const std::int64_t expected = headers_.contentLength();
  // Progress needs a block and a known positive length.
  if (!progressBlock_ || expected <= 0) return;
  auto percent = [expected](std::int64_t written) {
    // long double keeps written * 100 from overflowing. Example: with 1,000 expected bytes, going
    // from 4 to 15 moves 0% to 1% and posts 1.
    return static_cast<int>(static_cast<long double>(written) * 100 / expected);
  };
  int now = percent(after);
  if (now == percent(before)) return;
  // The closure holds its own copy of the block.
  BKNetworkingUtils::runOnMainQueue([block = progressBlock_, now] { block(now); });
}

bool BKHTTPResponse::completeBody() {
  if (completed_) return true;
  completed_ = true;
  if (!streaming_) return true;
  int descriptor = fileDescriptor_;
  // Cleared before close so that discardStreamedBody() cannot close the descriptor a second time.
  fileDescriptor_ = -1;
  std::string reason;
  if (::close(descriptor) != 0) {
    reason = std::strerror(errno);
  } else if (::rename(tempFilePath_.c_str(), targetFilePath_.c_str()) != 0) {
    reason = std::strerror(errno);
  }
  if (!reason.empty()) {
    PlatformLog("Could not save HTTP response body to %s: %s", targetFilePath_.c_str(),
                reason.c_str());
    // Reset so that done() stays false; failWith() then unlinks the temporary file.
    completed_ = false;
    failWith(BKHTTPErrc::kCannotSaveBody,
             "could not save the body to " + targetFilePath_ + ": " + reason);
    return false;
  }
  // The file now lives at the target, so later discarding must not unlink anything.
  tempFilePath_.clear();
  return true;
}

bool BKHTTPResponse::done() const { return completed_ && !error_; }

bool BKHTTPResponse::endOfStream() {
  if (error_) return false;
  if (completed_) return true;
  if (!headers_.complete()) {
    failWith(BKHTTPErrc::kTruncatedReply,
             "the connection closed before the reply's head was complete");
    return false;
  }
  // The body object decides whether a closing connection is a legitimate end.
  if (body_->endOfStream()) return completeBody();
  if (chunked_) {
    failWith(BKHTTPErrc::kTruncatedReply,
             "the connection closed before the end of the chunked body");
  } else {
    failWith(BKHTTPErrc::kTruncatedReply,
             StringPrintf("the connection closed after %lld of %lld body bytes",
                          static_cast<long long>(body_->bytesWritten()),
                          static_cast<long long>(body_->expectedLength())));
  }
  return false;
}

void BKHTTPResponse::discardStreamedBody() {
  if (fileDescriptor_ >= 0) {
    ::close(fileDescriptor_);
    fileDescriptor_ = -1;
  }
  if (!tempFilePath_.empty()) {
    ::unlink(tempFilePath_.c_str());
    tempFilePath_.clear();
  }
}

std::optional<std::string> BKHTTPResponse::responseData() const {
  if (!done()) return std::nullopt;
  if (!streaming_) return memory_;
  // A streamed body is read back from the target file, and the result is nullopt if that file
  // cannot be opened.
  std::ifstream file(targetFilePath_, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

std::optional<std::string> BKHTTPResponse::responseString() {
  if (!done()) return std::nullopt;
  if (!responseString_) {
    const std::string& type = headers_.contentType();
    bool text = false;
    // Matched as prefixes, so "text/plain; charset=utf-8" counts as text. The match is
    // case-sensitive, and any other type yields nullopt.
    for (const char* prefix :
         {"text/", "application/json", "application/html", "application/xml"}) {
      if (type.rfind(prefix, 0) == 0) text = true;
    }
    std::optional<std::string> data = text ? responseData() : std::nullopt;
    // The result is cached, so the body is read and converted only once.
    responseString_ = data ? BKNetworkingUtils::stringWithUTF8Data(*data) : std::nullopt;
  }
  return *responseString_;
}

}  // namespace humvolt
