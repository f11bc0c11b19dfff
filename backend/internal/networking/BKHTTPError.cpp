/*
 * Gives BKHTTPErrc values a std::error_category of their own, with a fixed message per code, so
 * they can travel in std::error_code next to system and asio socket errors.
 */
#include "backend/internal/networking/BKHTTPError.hpp"

namespace humvolt {
namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "BKHTTP"; }
  std::string message(int code) const override {
    switch (static_cast<BKHTTPErrc>(code)) {
      case BKHTTPErrc::kMalformedReply:
        return "malformed HTTP reply";
      case BKHTTPErrc::kTruncatedReply:
        return "the connection ended before the reply was complete";
      case BKHTTPErrc::kTimedOut:
        return "the server stopped sending";
      case BKHTTPErrc::kCannotSaveBody:
        return "could not save the reply's body";
      case BKHTTPErrc::kBodyTooLarge:
        return "the reply's body is too large";
      case BKHTTPErrc::kBadRequest:
        return "the request cannot be sent";
    }
    // Integers that match no enumerator get this generic text.
    return "unknown stream HTTP error";
  }
};

}  // namespace

const std::error_category& BKHTTPErrorCategory() {
  // One function-local instance, because std::error_category compares by address and every BKHTTP
  // code must point at the same object.
  static const Category category;
  return category;
}

// Found by argument-dependent lookup through the is_error_code_enum specialisation, which lets a
// BKHTTPErrc convert directly to std::error_code.
std::error_code make_error_code(BKHTTPErrc code) {
  return {static_cast<int>(code), BKHTTPErrorCategory()};
}

}  // namespace humvolt
