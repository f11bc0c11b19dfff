/*
 * Converts between UTF-8 and other character sets with iconv, growing the output buffer until the
 * whole input fits, and recognises the names of UTF-8 regardless of case.
 */
#include "backend/internal/transport/BKNetTextEncoding.hpp"

#include <iconv.h>

#include <cerrno>

namespace humvolt {
namespace {

std::optional<std::string> Convert(const std::string& input, const char* to, const char* from) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // The buffer starts at twice the input plus 16 bytes, e.g. 36 bytes for 10 input bytes; an empty
  // input skips the loop and comes back as an empty string.
  std::string out(input.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char* cursor = out.data();
  size_t outLeft = out.size();
  bool ok = true;
  while (inLeft > 0) {
    if (iconv(converter, &in, &inLeft, &cursor, &outLeft) != static_cast<size_t>(-1)) continue;
    // E2BIG only means the buffer is full, so it is doubled and the cursor is set again at the
    // same offset, because resize may move the data.
    if (errno != E2BIG) {
      ok = false;  // an invalid or truncated sequence, or a character the target lacks
      break;
    }
    size_t used = out.size() - outLeft;
    out.resize(out.size() * 2);
    cursor = out.data() + used;
    outLeft = out.size() - used;
  }
  iconv_close(converter);
  if (!ok) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace

bool BKNetTextEncoding::isUTF8(std::string_view charset) {
  auto equalsIgnoringCase = [charset](std::string_view name) {
    if (charset.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      char c = charset[i];
      // Only the charset is lowered, and only its ASCII letters, so the names it is compared with
      // must be lower case.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != name[i]) return false;
    }
    return true;
  };
  return equalsIgnoringCase("utf-8") || equalsIgnoringCase("utf8");
}

std::optional<std::string> BKNetTextEncoding::decode(const std::string& bytes,
                                                     const std::string& charset) {
  return Convert(bytes, "UTF-8", charset.c_str());
}

std::optional<std::string> BKNetTextEncoding::encode(const std::string& text,
                                                     const std::string& charset) {
  return Convert(text, charset.c_str(), "UTF-8");
}

}  // namespace humvolt
