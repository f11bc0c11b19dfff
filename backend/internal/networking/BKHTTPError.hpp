#pragma once

#include <string>
#include <system_error>

namespace humvolt {

// Failures of the stream HTTP client that are not socket errors: replies it
// cannot parse, bodies that end early, servers that stop sending, bodies it
// cannot store. Socket errors keep their own (system or asio) category.
enum class BKHTTPErrc {
  kMalformedReply = 1,  // the reply's head or chunked framing is not HTTP/1.1
  kTruncatedReply,      // the connection ended before the reply was complete
  kTimedOut,            // no stream event for the command's time-out
  kCannotSaveBody,      // the body could not be written or moved into place
  kBodyTooLarge,        // a body to keep in memory exceeds the limit
  kBadRequest,          // the URL or the body cannot be sent
};

const std::error_category& BKHTTPErrorCategory();
std::error_code make_error_code(BKHTTPErrc code);

// The error that ends a command with status 3: its code and a description
// that says what went wrong in words a user can act on.
struct BKHTTPError {
  std::error_code code;
  std::string description;
};

}  // namespace humvolt

template <>
struct std::is_error_code_enum<humvolt::BKHTTPErrc> : std::true_type {};
