#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend/internal/transport/BKNetHTTPHeaderFields.hpp"
#include "backend/internal/transport/BKNetURL.hpp"

namespace humvolt {

// One HTTP request for the URL-loading service: method, URL, header fields,
// body and the idle time-out after which the service gives up.
//
// A plain value: builders fill it in, an operation keeps its own copy.
// Not thread-safe.
class BKNetURLRequest {
 public:
  // The platform's default time-out.
  static constexpr double kDefaultTimeoutInterval = 60.0;

  explicit BKNetURLRequest(BKNetURL url) : url_(std::move(url)) {}

  const BKNetURL& url() const { return url_; }
  void setURL(BKNetURL url) { url_ = std::move(url); }

  const std::string& HTTPMethod() const { return method_; }
  void setHTTPMethod(std::string method) { method_ = std::move(method); }

  const BKNetHTTPHeaderFields& allHTTPHeaderFields() const { return headers_; }
  void setAllHTTPHeaderFields(BKNetHTTPHeaderFields headers) { headers_ = std::move(headers); }
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const {
    return headers_.value(name);
  }
  // Sets the field; nothing removes it.
  void setValue(std::string value, std::string_view field) {
    headers_.set(field, std::move(value));
  }
  void removeHTTPHeaderField(std::string_view field) { headers_.remove(field); }

  const std::string& HTTPBody() const { return body_; }
  void setHTTPBody(std::string body) { body_ = std::move(body); }

  // Seconds without progress after which the request fails as timed out.
  double timeoutInterval() const { return timeoutInterval_; }
  void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

  // The most body bytes (as delivered, after content decoding) the service
  // takes; a longer reply fails with -1103 as soon as it passes the limit,
  // or at once when its "Content-Length" says so. 0: no limit.
  std::uint64_t maximumResponseLength() const { return maximumResponseLength_; }
  void setMaximumResponseLength(std::uint64_t bytes) { maximumResponseLength_ = bytes; }

  // A hint that the request may share a connection with requests still
  // waiting for their replies. The libcurl service reuses idle connections
  // (keep-alive) for every request and does not pipeline.
  bool HTTPShouldUsePipelining() const { return shouldUsePipelining_; }
  void setHTTPShouldUsePipelining(bool allow) { shouldUsePipelining_ = allow; }

 private:
  BKNetURL url_;
  std::string method_ = "GET";
  BKNetHTTPHeaderFields headers_;
  std::string body_;
  double timeoutInterval_ = kDefaultTimeoutInterval;
  bool shouldUsePipelining_ = false;
  std::uint64_t maximumResponseLength_ = 0;
};

}  // namespace humvolt
