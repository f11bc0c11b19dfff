#include "platform/linux/TraceReader.hpp"

#include <charconv>
#include <cmath>

#include "platform/Log.hpp"
#include "platform/linux/TraceStream.hpp"

namespace humvolt {
namespace {

constexpr const char* kFieldNames[] = {"t", "x", "y", "z"};

bool IsBlank(char byte) { return byte == ' ' || byte == '\t'; }

// The length of the well-formed UTF-8 sequence at the start of `text` (no
// overlong forms, surrogates or code points beyond U+10FFFF), 0 if none.
size_t Utf8SequenceLength(std::string_view text) {
  auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  size_t length = lead < 0x80   ? 1
                  : lead < 0xC2 ? 0
                  : lead < 0xE0 ? 2
                  : lead < 0xF0 ? 3
                  : lead < 0xF5 ? 4
                                : 0;
  if (length == 0 || length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
  if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
  if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
  if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // beyond U+10FFFF
  return length;
}

// Control bytes would garble a one-line message and bytes that are no UTF-8
// would garble a terminal; show each as '?'.
std::string Printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t length = Utf8SequenceLength(std::string_view(text).substr(i));
    unsigned char u = static_cast<unsigned char>(text[i]);
    if (length == 0 || u < 0x20 || u == 0x7f) {
      out.push_back('?');
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

enum class NumberStatus { kOk, kNotANumber, kNotFinite };

// Parses all of `text` as a decimal number with an optional sign, fraction
// and exponent, independent of the locale.
NumberStatus ParseNumber(const std::string& text, double& value) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  bool negative = false;
  if (begin != end && (*begin == '+' || *begin == '-')) {
    negative = *begin == '-';
    ++begin;
  }
  // from_chars takes no sign of its own beyond '-', and no second sign.
  if (begin == end || *begin == '+' || *begin == '-') return NumberStatus::kNotANumber;
  double magnitude = 0;
  auto [stop, error] = std::from_chars(begin, end, magnitude, std::chars_format::general);
  if (stop != end) return NumberStatus::kNotANumber;
  if (error == std::errc::result_out_of_range) {
    // Within the field length limit only a negative exponent can underflow;
    // everything else out of range overflows.
    size_t exponent = text.find_first_of("eE");
    bool underflow =
        exponent != std::string::npos && exponent + 1 < text.size() && text[exponent + 1] == '-';
    if (!underflow) return NumberStatus::kNotFinite;
    magnitude = 0;
  } else if (error != std::errc()) {
    return NumberStatus::kNotANumber;
  }
  if (!std::isfinite(magnitude)) return NumberStatus::kNotFinite;
  value = negative ? -magnitude : magnitude;
  return NumberStatus::kOk;
}

}  // namespace

bool TraceReader::feed(std::string_view bytes) {
  for (char byte : bytes) {
    if (state_ == State::kFailed || state_ == State::kFinished) break;
    if (byteOrderMarkSeen_ < kByteOrderMark.size()) {
      if (byte == kByteOrderMark[byteOrderMarkSeen_]) {
        ++byteOrderMarkSeen_;
        continue;
      }
      consumeHeldByteOrderMark();
      if (!ok()) break;
    }
    consume(byte);
  }
  return ok();
}

void TraceReader::consumeHeldByteOrderMark() {
  // Only part of a mark came: those bytes were data after all.
  size_t held = byteOrderMarkSeen_;
  byteOrderMarkSeen_ = kByteOrderMark.size();
  for (size_t i = 0; i < held && ok(); ++i) consume(kByteOrderMark[i]);
}

bool TraceReader::finish() {
  if (state_ == State::kFailed || state_ == State::kFinished) return ok();
  if (byteOrderMarkSeen_ < kByteOrderMark.size()) consumeHeldByteOrderMark();
  switch (state_) {
    case State::kField:
    case State::kCarriageReturn:  // a CR at the very end ends the last line
      if (lineHasData_) endField();
      if (ok()) endLine();
      break;
    default:
      break;
  }
  if (ok()) state_ = State::kFinished;
  return ok();
}

void TraceReader::consume(char byte) {
  switch (state_) {
    case State::kLineStart:
      if (IsBlank(byte)) return;
      if (byte == '\n') return endLine();
      if (byte == '\r') {
        state_ = State::kCarriageReturn;
        return;
      }
      if (byte == '#') {
        state_ = State::kComment;
        return;
      }
      lineHasData_ = true;
      state_ = State::kField;
      [[fallthrough]];
    case State::kField:
      if (byte == ',') return endField();
      if (byte == '\n') {
        endField();
        if (ok()) endLine();
        return;
      }
      if (byte == '\r') {
        state_ = State::kCarriageReturn;
        return;
      }
      if (field_.empty() && IsBlank(byte)) return;
      // Fails at once rather than at the field's end, so that input without
      // line ends (a device, a binary file) is not read on and on.
      if (field_.size() == kMaxFieldLength) return failFieldTooLong();
      field_.push_back(byte);
      return;
    case State::kComment:
      if (byte == '\n') endLine();
      return;
    case State::kCarriageReturn:
      if (byte != '\n') return fail("carriage return not followed by a line feed");
      if (lineHasData_) endField();
      if (ok()) endLine();
      return;
    case State::kFinished:
    case State::kFailed:
      return;
  }
}

void TraceReader::endField() {
  while (!field_.empty() && IsBlank(field_.back())) field_.pop_back();
  if (fields_.size() == kFieldCount) return fail("expected 4 comma-separated numbers t,x,y,z");
  fields_.push_back(std::move(field_));
  field_.clear();
  state_ = State::kField;
}

void TraceReader::endLine() {
  if (lineHasData_) {
    if (fields_.size() != kFieldCount) return fail("expected 4 comma-separated numbers t,x,y,z");
    double values[kFieldCount];
    for (size_t i = 0; i < kFieldCount; ++i) {
      const std::string& text = fields_[i];
      const char* name = kFieldNames[i];
      if (text.empty()) return fail(StringPrintf("missing %s value", name));
      switch (ParseNumber(text, values[i])) {
        case NumberStatus::kOk:
          break;
        case NumberStatus::kNotANumber:
          return fail(
              StringPrintf("%s value \"%s\" is not a number", name, Printable(text).c_str()));
        case NumberStatus::kNotFinite:
          return fail(StringPrintf("%s value %s is not finite", name, text.c_str()));
      }
    }
    const std::string& timeText = fields_[0];
    if (values[0] < 0) return fail(StringPrintf("time %s is negative", timeText.c_str()));
    if (hasPrevious_ && values[0] < previousTime_) {
      return fail(StringPrintf("time %s is earlier than the previous sample's %s", timeText.c_str(),
                               previousTimeText_.c_str()));
    }
    samples_.push_back(Heading{values[1], values[2], values[3], values[0]});
    previousTime_ = values[0];
    previousTimeText_ = timeText;
    hasPrevious_ = true;
  }
  ++line_;
  state_ = State::kLineStart;
  lineHasData_ = false;
  fields_.clear();
  field_.clear();
}

void TraceReader::failFieldTooLong() {
  if (fields_.size() == kFieldCount) return fail("expected 4 comma-separated numbers t,x,y,z");
  fail(StringPrintf("%s value is longer than %zu characters", kFieldNames[fields_.size()],
                    kMaxFieldLength));
}

void TraceReader::fail(std::string message) {
  error_ = StringPrintf("line %zu: %s", line_, message.c_str());
  state_ = State::kFailed;
}

TraceReader::Result TraceReader::parse(std::string_view text) {
  TraceReader reader;
  reader.feed(text);
  reader.finish();
  return Result{reader.takeSamples(), reader.error()};
}

TraceReader::Result TraceReader::readFile(const std::string& path) {
  TraceStream stream(path);
  Result result;
  while (std::optional<Heading> sample = stream.next()) result.samples.push_back(*sample);
  result.error = stream.error();
  return result;
}

}  // namespace humvolt
