#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace humvolt {

class BKHTTPResponse;

// The body of a reply whose head is complete: takes the bytes that follow
// the head, hands the body's own bytes to its response (memory or file) and
// reports progress. This plain form is delimited by the head's content
// length, or, without one, by the end of the connection.
//
// Owned by its response; used on the response's thread only.
class BKHTTPResponseBody {
 public:
  // The body the response's head asks for: chunked or plain.
  static std::unique_ptr<BKHTTPResponseBody> bodyForResponse(BKHTTPResponse& response);

  explicit BKHTTPResponseBody(BKHTTPResponse& response);
  virtual ~BKHTTPResponseBody() = default;

  // How many of the bytes belong to the body (bytes after its end are left),
  // or -1 when they cannot be taken (the response says why).
  virtual std::int64_t appendBytes(const char* bytes, std::size_t length);
  virtual bool done() const;
  // The connection has ended: true when that completes the body.
  virtual bool endOfStream();

  std::int64_t expectedLength() const { return expectedLength_; }
  std::int64_t bytesWritten() const { return bytesWritten_; }

 protected:
  // Hands body bytes to the response and reports progress; false on failure.
  bool write(const char* bytes, std::size_t length);

  BKHTTPResponse& response_;
  const std::int64_t expectedLength_;  // the head's content length, -1 when none
  std::int64_t bytesWritten_ = 0;
  bool endedWithStream_ = false;
};

// A body in the chunked transfer coding: hexadecimal size lines, each chunk's
// data and CR LF, ended by the zero chunk and a final CR LF. Chunk extensions
// and trailer fields are not accepted.
class BKHTTPChunkedResponseBody final : public BKHTTPResponseBody {
 public:
  using BKHTTPResponseBody::BKHTTPResponseBody;

  std::int64_t appendBytes(const char* bytes, std::size_t length) override;
  bool done() const override { return state_ == State::kDone; }
  bool endOfStream() override { return done(); }

 private:
  enum class State {
    kSizeLine,  // hex digits up to CR
    kSizeLF,    // the LF after the size line's CR
    kData,      // chunkBytesLeft_ bytes of data
    kDataCR,    // the CR LF after a chunk's data
    kDataLF,
    kLastCR,  // the final CR LF after the zero chunk
    kLastLF,
    kDone,
  };

  std::int64_t fail(const char* what);

  State state_ = State::kSizeLine;
  std::int64_t chunkBytesLeft_ = 0;
  int sizeDigits_ = 0;
};

}  // namespace humvolt
