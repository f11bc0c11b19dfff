#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/Heading.hpp"

namespace humvolt {

// Parses recorded magnetometer traces: text lines "t,x,y,z" with t in
// seconds and x, y, z in microtesla, as decimal numbers (optional sign,
// fraction and exponent; blanks around a field allowed). Lines starting with
// "#" (after blanks) and blank lines are skipped, and so is a UTF-8 byte
// order mark at the very start (spreadsheets write one); lines end in LF or CRLF;
// the last line may lack its line end. Times must be finite, not negative
// and never earlier than the previous sample's.
//
// An incremental state machine: feed() takes the input in chunks of any
// size, split anywhere; finish() ends it. The first error stops parsing and
// is kept as "line N: what is wrong" (N counted from 1); samples parsed
// before it stay available. Each sample becomes a Heading whose timestamp is
// t. Input after finish() is ignored.
//
// Not thread-safe; one owner.
class TraceReader {
 public:
  // The result of reading a whole trace.
  struct Result {
    std::vector<Heading> samples;
    std::string error;  // empty when the whole input was read
    bool ok() const { return error.empty(); }
  };

  TraceReader() = default;

  // Parses `bytes`. Returns false once an error has been found.
  bool feed(std::string_view bytes);
  // Ends the input, parsing a last line that lacks its line end. Returns ok().
  bool finish();

  bool ok() const { return state_ != State::kFailed; }
  const std::string& error() const { return error_; }
  // 1-based line of the error, 0 when there is none.
  size_t errorLine() const { return ok() ? 0 : line_; }

  // The samples parsed since the last takeSamples().
  const std::vector<Heading>& samples() const { return samples_; }
  std::vector<Heading> takeSamples() {
    std::vector<Heading> taken;
    taken.swap(samples_);
    return taken;
  }

  // Reads all of `text`.
  static Result parse(std::string_view text);
  // Reads the file at `path` whole, through TraceStream. Errors name the
  // path: "<path>: line 7: ..." or "cannot read <path>: No such file or
  // directory". A replay reads through TraceStream itself instead, holding
  // one chunk at a time.
  static Result readFile(const std::string& path);

 private:
  enum class State {
    kLineStart,       // before the first non-blank byte of a line
    kComment,         // inside a "#" line, up to its LF
    kField,           // inside a data line, collecting one field's text
    kCarriageReturn,  // after a CR on a data or blank line: LF must follow
    kFinished,
    kFailed,
  };

  static constexpr size_t kFieldCount = 4;
  // A field longer than this is not a number anyone wrote by hand or tool.
  static constexpr size_t kMaxFieldLength = 64;

  void consume(char byte);
  void consumeHeldByteOrderMark();
  void endField();
  void endLine();
  void failFieldTooLong();
  void fail(std::string message);

  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

  State state_ = State::kLineStart;
  // Bytes of a leading byte order mark seen so far; kByteOrderMark.size()
  // once the start of the input is past.
  size_t byteOrderMarkSeen_ = 0;
  bool lineHasData_ = false;  // the current line is a data line
  size_t line_ = 1;
  std::string field_;
  std::vector<std::string> fields_;
  std::string previousTimeText_;
  double previousTime_ = 0;
  bool hasPrevious_ = false;
  std::vector<Heading> samples_;
  std::string error_;
};

}  // namespace humvolt
