#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend/internal/transport/BKNetHTTPHeaderFields.hpp"
#include "backend/internal/transport/BKNetURL.hpp"

namespace humvolt {

// The head of an HTTP reply as the URL-loading service reports it: the URL
// that answered (after redirects), the status code, the header fields and
// what they say about the body.
//
// Immutable value once made; safe to share between threads.
class BKNetURLResponse {
 public:
  BKNetURLResponse(BKNetURL url, int statusCode, BKNetHTTPHeaderFields headers);

  const BKNetURL& URL() const { return url_; }
  int statusCode() const { return statusCode_; }
  const BKNetHTTPHeaderFields& allHeaderFields() const { return headers_; }

  // The media type of "Content-Type" in lower case, without parameters; empty
  // when the reply names none.
  const std::string& MIMEType() const { return mimeType_; }
  // The "charset" parameter of "Content-Type" in lower case, when present.
  const std::optional<std::string>& textEncodingName() const { return textEncodingName_; }
  // "Content-Length", or -1 when the reply does not say.
  std::int64_t expectedContentLength() const { return expectedContentLength_; }

 private:
  BKNetURL url_;
  int statusCode_;
  BKNetHTTPHeaderFields headers_;
  std::string mimeType_;
  std::optional<std::string> textEncodingName_;
  std::int64_t expectedContentLength_ = -1;
};

}  // namespace humvolt
