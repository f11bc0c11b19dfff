/*
 * Builds request heads and parses reply heads for the stream HTTP client. A request head is filled
 * with addHeader() and setVerb() and written by compileRequestWithURL(). A reply head is fed
 * through appendBytes(), which buffers bytes, splits them at CR LF and hands each line to
 * parseStatusLine() or parseHeaderLine(). Unfinished lines go to checkPartialLine(), and the empty
 * line runs finishHead(), which derives the content length. fail() records the first error, and
 * every later call then returns -1.
 */
#include "backend/internal/networking/BKHTTPHeaders.hpp"

#include <algorithm>
#include <limits>

#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/networking/BKMultipartRequest.hpp"
#include "backend/internal/networking/BKNetworkingUtils.hpp"
#include "backend/internal/transport/BKNetURL.hpp"
#include "backend/internal/transport/BKNetUserAgent.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

// ASCII digits only; no locale is consulted.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Folds only A-Z, so the result does not depend on the current locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Walks a status line "HTTP/<digits>.<digits> <3 digits>[ <reason>]". With
// `complete` false the line may stop anywhere and is judged as a prefix.
bool ScanStatusLine(std::string_view line, bool complete) {
  // A line that ends inside the prefix is an acceptable beginning only when judged as a prefix:
  // "HT" passes with complete false and fails with complete true.
  static constexpr std::string_view kPrefix = "HTTP/";
  std::size_t i = 0;
  for (; i < kPrefix.size(); ++i) {
    if (i == line.size()) return !complete;
    if (line[i] != kPrefix[i]) return false;
  }
  // Consumes 1 to maxCount digits and then the terminator. At the end of a complete line it yields
  // 1 only for the terminator '\0', which the callers never pass, so a complete "HTTP/1.1" with no
  // code is rejected.
  auto digits = [&](std::size_t maxCount, char terminator, bool exact) -> int {
    // 1: ok and terminator consumed; 0: line ended inside; -1: bad.
    std::size_t count = 0;
    while (i < line.size() && IsDigit(line[i])) {
      if (++count > maxCount) return -1;
      ++i;
    }
    if (i == line.size()) return complete ? (count > 0 && terminator == '\0' ? 1 : -1) : 0;
    if (count == 0 || (exact && count != maxCount) || line[i] != terminator) return -1;
    ++i;
    return 1;
  };
  // Major version up to '.', then minor version up to the space. A 0 (partial line ended inside)
  // accepts the prefix, and -1 rejects it.
  for (char terminator : {'.', ' '}) {
    int outcome = digits(9, terminator, false);
    if (outcome <= 0) return outcome == 0;
  }
  // Exactly three digits, then the end or a space and the reason.
  std::size_t start = i;
  while (i < line.size() && IsDigit(line[i]) && i - start < 3) ++i;
  // The loop stops after three digits, so "HTTP/1.1 2000" fails on the fourth digit. A partial
  // line may stop after fewer than three.
  if (i == line.size()) return complete ? i - start == 3 : true;
  return i - start == 3 && line[i] == ' ';
}

}  // namespace

// Marked complete so that appendBytes() on a request head consumes nothing; the verb stays empty
// until setVerb().
BKHTTPHeaders BKHTTPHeaders::initRequest() {
  BKHTTPHeaders headers;
  headers.complete_ = true;
  headers.fields_["Accept-Encoding"] = "identity";
  headers.fields_["Accept-Language"] = "en-us";
  headers.fields_["User-Agent"] = userAgent();
  return headers;
}

BKHTTPHeaders BKHTTPHeaders::initResponse() { return BKHTTPHeaders(); }

bool BKHTTPHeaders::isTokenCharacter(unsigned char c) {
  // Printable ASCII only: controls, DEL and bytes above 126 are never token characters, and
  // neither are the separators below, space and tab included.
  if (c < 32 || c > 126) return false;
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return kSeparators.find(static_cast<char>(c)) == std::string_view::npos;
}

void BKHTTPHeaders::addHeader(const std::string& name, const std::string& value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
        return isTokenCharacter(static_cast<unsigned char>(c));
      })) {
    throw BKInvalidArgumentException(StringPrintf("Invalid HTTP header name \"%s\"", name.c_str()));
  }
  if (value.find_first_of("\r\n") != std::string::npos) {
    throw BKInvalidArgumentException(
        StringPrintf("The value of HTTP header %s holds a line break", name.c_str()));
  }
  // Keys are case-sensitive here, so "accept" and "Accept" would both be written.
  fields_[name] = value;
}

std::string BKHTTPHeaders::userAgent() { return BKNetUserAgent("DoderAdu"); }

std::string BKHTTPHeaders::compileRequestWithURL(const BKNetURL& url,
                                                 const BKMultipartRequest* body) const {
  std::string head = StringPrintf("%s %s HTTP/1.1\r\nHost: %s\r\n", verb_.c_str(),
                                  BKNetworkingUtils::pathComponentForURL(url).c_str(),
                                  BKNetworkingUtils::hostComponentForURL(url).c_str());
  // std::map iterates in name order, so fields are written sorted by name after Host.
  for (const auto& [name, value] : fields_) head += name + ": " + value + "\r\n";
  if (body) {
    head += StringPrintf("Content-Type: %s\r\nContent-Length: %lld\r\n",
                         body->contentType().c_str(), static_cast<long long>(body->length()));
  }
  head += "\r\n";
  return head;
}

std::optional<std::string> BKHTTPHeaders::getHeader(std::string_view name) const {
  // An exact match is tried first; otherwise the first case-insensitive match in map order wins.
  auto exact = fields_.find(std::string(name));
  if (exact != fields_.end()) return exact->second;
  for (const auto& [field, value] : fields_) {
    if (EqualsIgnoringCase(field, name)) return value;
  }
  return std::nullopt;
}

// Frees the buffer and returns -1 so callers can write "return fail(...)"; finishHead() turns that
// into false with "== 0".
std::int64_t BKHTTPHeaders::fail(std::string description) {
  parseError_ = true;
  errorDescription_ = std::move(description);
  receiveBuffer_ = std::string();
  return -1;
}

std::int64_t BKHTTPHeaders::appendBytes(const char* bytes, std::size_t length) {
  if (parseError_) return -1;
  // Once the head is complete, no further bytes belong to it.
  if (complete_) return 0;
  // Never buffer more than the largest head allowed: a longer one fails
  // below without the excess being stored.
  const std::size_t before = receiveBuffer_.size();
  // Cannot underflow, because the buffer never exceeds kMaxHeadBytes. Example: with 65,000 bytes
  // buffered and 1,000 arriving, take is 536.
  const std::size_t take = std::min(length, kMaxHeadBytes - before);
  if (receiveBuffer_.capacity() == 0) receiveBuffer_.reserve(1024);
  receiveBuffer_.append(bytes, take);

  // Bytes of the current line received earlier were already searched and held no LF.
  std::size_t scan = std::max(lineStart_, before);
  while (true) {
    std::size_t newline = receiveBuffer_.find('\n', scan);
    if (newline == std::string::npos) break;
    // A bare LF, including one that forms the whole line. The partial check runs first so that the
    // error reported matches what a byte-at-a-time feed would have produced before the LF arrived.
    if (newline == lineStart_ || receiveBuffer_[newline - 1] != '\r') {
      // Judge the line as a piece-by-piece feed would have before its end.
      std::string_view content(receiveBuffer_.data() + lineStart_, newline - lineStart_);
      if (content.size() >= kEarlyCheckBytes && !checkPartialLine(content)) return -1;
      return fail("a line of the reply's head ends in LF without CR");
    }
    // The line's text without its CR LF.
    std::string_view line(receiveBuffer_.data() + lineStart_, newline - 1 - lineStart_);
    lineStart_ = newline + 1;
    scan = lineStart_;
    // The blank line ends the head. The return counts only this call's bytes: with 10 bytes
    // buffered before and the blank line's LF at index 25, lineStart_ becomes 26 and 16 is
    // returned. A blank line before any status line instead reaches parseStatusLine() and fails.
    if (line.empty() && sawStatusLine_) {
      if (!finishHead()) return -1;
      return static_cast<std::int64_t>(lineStart_ - before);
    }
    if (!parseLine(line)) return -1;
  }
  std::string_view partial(receiveBuffer_.data() + lineStart_, receiveBuffer_.size() - lineStart_);
  if (partial.size() >= kEarlyCheckBytes && !checkPartialLine(partial)) return -1;
  // No end of head yet, but bytes were dropped or the buffer is full: the head exceeds the limit.
  if (take < length || receiveBuffer_.size() >= kMaxHeadBytes) {
    return fail(StringPrintf("the reply's head is larger than %zu bytes", kMaxHeadBytes));
  }
  // Every byte given belongs to the still-unfinished head.
  return static_cast<std::int64_t>(length);
}

bool BKHTTPHeaders::parseLine(std::string_view line) {
  if (!sawStatusLine_) {
    sawStatusLine_ = true;
    return parseStatusLine(line);
  }
  return parseHeaderLine(line);
}

bool BKHTTPHeaders::parseStatusLine(std::string_view line) {
  if (!ScanStatusLine(line, true)) {
    fail("malformed status line \"" + std::string(line.substr(0, kEarlyCheckBytes)) + "\"");
    return false;
  }
  statusLine_ = std::string(line);
  // ScanStatusLine() guarantees that the first space follows the version and three digits follow
  // it. "HTTP/1.1 404 Not Found" gives code 404 and description "Not Found".
  std::size_t codeStart = line.find(' ') + 1;
  statusCode_ = (line[codeStart] - '0') * 100 + (line[codeStart + 1] - '0') * 10 +
                (line[codeStart + 2] - '0');
  std::size_t reason = codeStart + 3;
  while (reason < line.size() && line[reason] == ' ') ++reason;
  statusDescription_ = std::string(line.substr(std::min(reason, line.size())));
  return true;
}

bool BKHTTPHeaders::parseHeaderLine(std::string_view line) {
  std::size_t colon = line.find(':');
  std::string_view name = line.substr(0, colon);
  // ": x" is rejected for its empty name. A line without a colon is checked as a name first, so
  // "bad line" reports an invalid name and only a token-only line reports the missing colon.
  if ((name.empty() && colon != std::string_view::npos) ||
      !std::all_of(name.begin(), name.end(),
                   [](char c) { return isTokenCharacter(static_cast<unsigned char>(c)); })) {
    fail("invalid header name \"" + std::string(name.substr(0, kEarlyCheckBytes)) + "\"");
    return false;
  }
  if (colon == std::string_view::npos) {
    fail("header line without a colon: \"" + std::string(line.substr(0, kEarlyCheckBytes)) + "\"");
    return false;
  }
  // Leading and trailing spaces and tabs are not part of the value.
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // A later field of the same name replaces the earlier one.
  fields_[std::string(name)] = std::string(value);
  return true;
}

bool BKHTTPHeaders::checkPartialLine(std::string_view line) {
  // A CR at the end may be the first half of the line's end: judge only
  // what is surely the line's text, and only once there is enough of it, so
  // that the verdict does not depend on how the bytes were split.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Too little of the line to judge yet; the full check happens when the line ends.
  if (line.size() < kEarlyCheckBytes) return true;
  if (!sawStatusLine_) {
    if (ScanStatusLine(line, false)) return true;
    fail("malformed status line \"" + std::string(line.substr(0, kEarlyCheckBytes)) + "\"");
    return false;
  }
  // The name is everything before the colon, or the whole line so far. A line starting with ':'
  // fails through the empty-name test.
  std::string_view name = line.substr(0, line.find(':'));
  if (std::all_of(name.begin(), name.end(),
                  [](char c) { return isTokenCharacter(static_cast<unsigned char>(c)); }) &&
      !(name.empty() && !line.empty())) {
    return true;
  }
  fail("invalid header name \"" + std::string(name.substr(0, kEarlyCheckBytes)) + "\"");
  return false;
}

bool BKHTTPHeaders::finishHead() {
  // Set first so that any later appendBytes() returns 0; the buffered head is no longer needed.
  complete_ = true;
  receiveBuffer_ = std::string();
  contentType_ = getHeader("Content-Type").value_or("");
  // Replies that never carry a body, whatever their fields say.
  if (statusCode_ == 204 || statusCode_ == 304 || statusCode_ < 200) {
    contentLength_ = 0;
    return true;
  }
  std::optional<std::string> length = getHeader("Content-Length");
  // Without the field the length stays -1 (unknown).
  if (!length) return true;
  if (length->empty()) return fail("empty Content-Length") == 0;
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (char c : *length) {
    if (!IsDigit(c)) return fail("Content-Length is not a number: \"" + *length + "\"") == 0;
    int digit = c - '0';
    // Keeps value * 10 + digit within int64. At value 922337203685477580, digit 7 still fits and
    // digit 8 fails.
    if (value > (kMax - digit) / 10) {
      return fail("Content-Length is too large: \"" + *length + "\"") == 0;
    }
    value = value * 10 + digit;
  }
  contentLength_ = value;
  return true;
}

}  // namespace humvolt
