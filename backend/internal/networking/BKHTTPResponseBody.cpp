/*
 * Turns the bytes after a reply's head into body bytes. bodyForResponse picks the chunked or plain
 * form from the response's head, and both pass body bytes through write(), which stores them via
 * the response before reporting progress. The chunked form parses its framing one byte at a time
 * in a state machine, so the input may be split anywhere. Failures are recorded on the response
 * and signalled by -1.
 */
#include "backend/internal/networking/BKHTTPResponseBody.hpp"

#include <algorithm>
#include <limits>

#include "backend/internal/networking/BKHTTPResponse.hpp"
#include "platform/Log.hpp"

namespace humvolt {

std::unique_ptr<BKHTTPResponseBody> BKHTTPResponseBody::bodyForResponse(BKHTTPResponse& response) {
  if (response.isChunked()) return std::make_unique<BKHTTPChunkedResponseBody>(response);
  return std::make_unique<BKHTTPResponseBody>(response);
}

// The content length is read once here, so the head must be complete before the body is made.
BKHTTPResponseBody::BKHTTPResponseBody(BKHTTPResponse& response)
    : response_(response), expectedLength_(response.headers().contentLength()) {}

// Progress is reported only after the response has stored the bytes, with the counts from before
// and after this write.
bool BKHTTPResponseBody::write(const char* bytes, std::size_t length) {
  if (!response_.writeBody(bytes, length)) return false;
  std::int64_t before = bytesWritten_;
  bytesWritten_ += static_cast<std::int64_t>(length);
  response_.reportProgress(before, bytesWritten_);
  return true;
}

// With a known length the input is cut at the body's end, so bytes of a following reply stay with
// the caller. For example, 100 expected, 90 written and 30 offered gives a take of 10. Without a
// length every byte is taken.
std::int64_t BKHTTPResponseBody::appendBytes(const char* bytes, std::size_t length) {
  std::size_t take = length;
  if (expectedLength_ >= 0) {
    take = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(length), expectedLength_ - bytesWritten_));
  }
  if (take > 0 && !write(bytes, take)) return -1;
  return static_cast<std::int64_t>(take);
}

bool BKHTTPResponseBody::done() const {
  return expectedLength_ >= 0 ? bytesWritten_ == expectedLength_ : endedWithStream_;
}

// Only a body without a length is completed by the connection ending; a body with a length that is
// still short stays not done.
bool BKHTTPResponseBody::endOfStream() {
  if (expectedLength_ < 0) endedWithStream_ = true;
  return done();
}

std::int64_t BKHTTPChunkedResponseBody::fail(const char* what) {
  response_.failWith(BKHTTPErrc::kMalformedReply, std::string("bad chunked body: ") + what);
  return -1;
}

std::int64_t BKHTTPChunkedResponseBody::appendBytes(const char* bytes, std::size_t length) {
  std::size_t i = 0;
  while (i < length && state_ != State::kDone) {
    char c = bytes[i];
    switch (state_) {
      case State::kSizeLine: {
        int digit;
        if (c >= '0' && c <= '9') {
          digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
          digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
          digit = c - 'A' + 10;
        } else if (c == '\r' && sizeDigits_ > 0) {
          state_ = State::kSizeLF;
          ++i;
          break;
        } else {
          return fail(sizeDigits_ == 0 ? "a chunk size line does not start with a hex digit"
                                       : "a chunk size is followed by something other than CR LF");
        }
        // Refuses a digit that would shift bits out of the signed 64-bit count.
        if (chunkBytesLeft_ > (std::numeric_limits<std::int64_t>::max() >> 4)) {
          return fail("a chunk size is too large");
        }
        // Hex digits accumulate four bits each: "1A" gives 1, then 26.
        chunkBytesLeft_ = (chunkBytesLeft_ << 4) | digit;
        ++sizeDigits_;
        ++i;
        break;
      }
      case State::kSizeLF:
        if (c != '\n') return fail("a chunk size line does not end in CR LF");
        ++i;
        sizeDigits_ = 0;
        // A zero size is the last chunk, which must be followed directly by CR LF since trailers
        // are not accepted.
        state_ = chunkBytesLeft_ == 0 ? State::kLastCR : State::kData;
        break;
      case State::kData: {
        std::size_t take = static_cast<std::size_t>(
            std::min<std::int64_t>(chunkBytesLeft_, static_cast<std::int64_t>(length - i)));
        if (!write(bytes + i, take)) return -1;
        i += take;
        chunkBytesLeft_ -= static_cast<std::int64_t>(take);
        if (chunkBytesLeft_ == 0) state_ = State::kDataCR;
        break;
      }
      case State::kDataCR:
      case State::kLastCR:
        if (c != '\r') {
          return fail(state_ == State::kDataCR ? "a chunk's data is not followed by CR LF"
                                               : "the last chunk is not followed by CR LF");
        }
        ++i;
        state_ = state_ == State::kDataCR ? State::kDataLF : State::kLastLF;
        break;
      case State::kDataLF:
      case State::kLastLF:
        if (c != '\n') return fail("a CR in the chunked framing is not followed by LF");
        ++i;
        state_ = state_ == State::kDataLF ? State::kSizeLine : State::kDone;
        break;
      case State::kDone:
        break;
    }
  }
  // The loop stops at kDone, so bytes after the final CR LF are not counted and stay with the
  // caller.
  return static_cast<std::int64_t>(i);
}

}  // namespace humvolt
