#pragma once

#include <string>

#include "backend/internal/BKError.hpp"

namespace humvolt {

// The reverse-domain prefix of the transport's names.
inline constexpr char kBKNetNamePrefix[] = "com.humvolt.backend.";

// The platform URL-loading service's error domain, and its codes that the
// transport produces.
inline constexpr char kBKNetURLErrorDomain[] = "NSURLErrorDomain";
// The transport's own domain: rejected replies (status, content type).
inline constexpr char kBKNetNetworkingErrorDomain[] = "com.humvolt.backend.networking.error";

enum BKNetURLErrorCode : long {
  kBKNetURLErrorUnknown = -1,
  kBKNetURLErrorCancelled = -999,
  kBKNetURLErrorBadURL = -1000,
  kBKNetURLErrorTimedOut = -1001,
  kBKNetURLErrorUnsupportedURL = -1002,
  kBKNetURLErrorCannotFindHost = -1003,
  kBKNetURLErrorCannotConnectToHost = -1004,
  kBKNetURLErrorNetworkConnectionLost = -1005,
  kBKNetURLErrorHTTPTooManyRedirects = -1007,
  kBKNetURLErrorBadServerResponse = -1011,
  kBKNetURLErrorCannotDecodeContentData = -1016,
  kBKNetURLErrorDataLengthExceedsMaximum = -1103,
  kBKNetURLErrorSecureConnectionFailed = -1200,
  kBKNetURLErrorServerCertificateUntrusted = -1202,
};

// Errors of the transport layer as BKError values: the platform's way of
// carrying a description and the failing URL in the user information.
//
// Stateless; callable from any thread.
class BKNetErrors {
 public:
  // User-information keys.
  static constexpr char kLocalizedDescriptionKey[] = "NSLocalizedDescription";
  static constexpr char kFailingURLKey[] = "NSErrorFailingURLKey";

  static BKError make(std::string domain, long code, std::string description,
                      const std::string& failingURL);

  // The error's description: its "NSLocalizedDescription", else its "error"
  // message, else the platform's generic text naming the domain and code.
  static std::string localizedDescription(const BKError& error);

  // The failing URL, or "" when the error carries none.
  static std::string failingURL(const BKError& error);
};

}  // namespace humvolt
