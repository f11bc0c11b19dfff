#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace humvolt {

// Conversion between the library's UTF-8 text and the bytes of a named
// character set (an IANA name such as "utf-8" or "iso-8859-1"), through the
// C library's iconv.
//
// Stateless; callable from any thread.
class BKNetTextEncoding {
 public:
  static constexpr char kUTF8[] = "utf-8";

  // Whether `charset` names UTF-8 ("utf-8" or "utf8", any case).
  static bool isUTF8(std::string_view charset);

  // Bytes in `charset` as UTF-8 text. Nothing when the charset is unknown or
  // the bytes are not valid in it (UTF-8 input is validated too).
  static std::optional<std::string> decode(const std::string& bytes, const std::string& charset);
  // UTF-8 text as bytes in `charset`. Nothing when the charset is unknown or
  // cannot represent the text.
  static std::optional<std::string> encode(const std::string& text, const std::string& charset);
};

}  // namespace humvolt
