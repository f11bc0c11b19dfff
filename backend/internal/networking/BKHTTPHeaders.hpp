#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace humvolt {

class BKNetURL;
class BKMultipartRequest;

// The head of one HTTP/1.1 message of the stream client, in one of two forms:
//  - request form (initRequest): a verb and header fields, complete from the
//    start; compileRequestWithURL() writes the request head.
//  - reply form (initResponse): an incremental parser fed with appendBytes();
//    it gives the same result whatever pieces the bytes arrive in.
//
// Parsing rules of the reply form: lines end in CR LF; the first is the
// status line "HTTP/<major>.<minor> <3 digits>[ <reason>]"; each further line
// is "<token name>:<value>"; an empty line completes the head. A later field
// of the same name replaces an earlier one. The whole head may take at most
// kMaxHeadBytes; a longer one is a parse error, found before it is buffered.
// An unfinished line of kEarlyCheckBytes or more is checked as far as it
// goes, so garbage is rejected before its line ends. Parse errors are final.
//
// Not thread-safe: one owner (a command's network thread, or a test).
class BKHTTPHeaders {
 public:
  static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
  static constexpr std::size_t kEarlyCheckBytes = 30;

  static BKHTTPHeaders initRequest();
  static BKHTTPHeaders initResponse();

  // Request form. Throws BKInvalidArgumentException for a name that is not a
  // token or a value holding CR or LF (either would split the request).
  void addHeader(const std::string& name, const std::string& value);
  void setVerb(std::string verb) { verb_ = std::move(verb); }
  const std::string& verb() const { return verb_; }
  // "VERB path HTTP/1.1", Host, the fields, and with a body its
  // Content-Type and Content-Length, then the empty line.
  std::string compileRequestWithURL(const BKNetURL& url, const BKMultipartRequest* body) const;
  static std::string userAgent();

  // Reply form: how many of the given bytes belong to the head (all of them
  // while it is incomplete), or -1 on a parse error.
  std::int64_t appendBytes(const char* bytes, std::size_t length);

  const std::string& getStatusLine() const { return statusLine_; }
  int getStatusCode() const { return statusCode_; }
  const std::string& statusDescription() const { return statusDescription_; }
  const std::map<std::string, std::string>& allHeaders() const { return fields_; }
  // The field's value; names compare without regard to case, as HTTP says.
  std::optional<std::string> getHeader(std::string_view name) const;
  bool complete() const { return complete_; }
  bool parseError() const { return parseError_; }
  // What made the head unparsable ("" while there is no error).
  const std::string& errorDescription() const { return errorDescription_; }
  // -1 until known, and when the reply gives none.
  std::int64_t contentLength() const { return contentLength_; }
  const std::string& contentType() const { return contentType_; }

  static bool isTokenCharacter(unsigned char c);

 private:
  BKHTTPHeaders() = default;

  // Handles one complete line (without CR LF); false on a parse error.
  bool parseLine(std::string_view line);
  bool parseStatusLine(std::string_view line);
  bool parseHeaderLine(std::string_view line);
  bool finishHead();
  // Checks an unfinished line as far as it goes.
  bool checkPartialLine(std::string_view line);
  std::int64_t fail(std::string description);

  std::string verb_;
  std::map<std::string, std::string> fields_;
  bool complete_ = false;
  bool parseError_ = false;
  std::string errorDescription_;
  std::string statusLine_;
  int statusCode_ = -1;
  std::string statusDescription_;
  std::int64_t contentLength_ = -1;
  std::string contentType_;

  // Reply form only: the bytes of the head received so far, and where the
  // unscanned part (the current line) begins.
  std::string receiveBuffer_;
  std::size_t lineStart_ = 0;
  bool sawStatusLine_ = false;
};

}  // namespace humvolt
