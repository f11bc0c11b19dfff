/*
 * Parses the reply head once, in the constructor, into the fields the getters return. From
 * "Content-Type" it takes the media type before the first semicolon and scans the later parameters
 * for charset. "Content-Length" is kept only when it is a whole non-negative integer. A missing or
 * malformed header leaves the defaults: an empty MIME type, no charset and a length of -1.
 */
#include "backend/internal/transport/BKNetURLResponse.hpp"

#include <cctype>
#include <charconv>

namespace humvolt {
namespace {

// The unsigned char cast keeps bytes above 127 from reaching tolower as negative values.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

BKNetURLResponse::BKNetURLResponse(BKNetURL url, int statusCode, BKNetHTTPHeaderFields headers)
    : url_(std::move(url)), statusCode_(statusCode), headers_(std::move(headers)) {
  if (std::optional<std::string> contentType = headers_.value("Content-Type")) {
    std::string_view rest = *contentType;
    size_t semicolon = rest.find(';');
    mimeType_ = Lower(BKNetHTTPHeaderFields::TrimWhitespace(rest.substr(0, semicolon)));
    // Example: text/html; Charset="UTF-8" gives "text/html" and "utf-8". A parameter without '='
    // is skipped. When charset appears twice, the last non-empty value is kept.
    while (semicolon != std::string_view::npos) {
      rest = rest.substr(semicolon + 1);
      semicolon = rest.find(';');
      std::string_view parameter = BKNetHTTPHeaderFields::TrimWhitespace(rest.substr(0, semicolon));
      size_t equals = parameter.find('=');
      if (equals == std::string_view::npos) continue;
      if (Lower(BKNetHTTPHeaderFields::TrimWhitespace(parameter.substr(0, equals))) != "charset")
        continue;
      std::string_view value = BKNetHTTPHeaderFields::TrimWhitespace(parameter.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (!value.empty()) textEncodingName_ = Lower(value);
    }
  }
  if (std::optional<std::string> length = headers_.value("Content-Length")) {
    std::string_view digits = BKNetHTTPHeaderFields::TrimWhitespace(*length);
    std::int64_t parsed = 0;
    // Example: " 1024 " trims to 1024 and is kept. "12abc" stops early, "-5" is negative and an
    // out-of-range value errors, so each of these leaves -1.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    if (error == std::errc() && end == digits.data() + digits.size() && parsed >= 0) {
      expectedContentLength_ = parsed;
    }
  }
}

}  // namespace humvolt
