// The URL parser: any text either is no URL or parses into parts that give
// the same URL again, and resolving any reference against a parsed base
// gives a URL or nothing.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/internal/transport/BKNetURL.hpp"
#include "fuzz/FuzzSupport.hpp"

using humvolt::BKNetURL;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (std::optional<BKNetURL> url = BKNetURL::fromString(text)) {
    FUZZ_CHECK(!url->scheme().empty());
    std::optional<BKNetURL> again = BKNetURL::fromString(url->absoluteString());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *url);
    (void)url->pathExtension();
  }

  // The input split at its first line break: a base and a reference.
  const size_t split = text.find('\n');
  if (split == std::string_view::npos) return 0;
  std::optional<BKNetURL> base = BKNetURL::fromString(text.substr(0, split));
  if (!base) base = BKNetURL::fromString("https://api.example.com/2/");
  if (std::optional<BKNetURL> resolved = BKNetURL::resolve(text.substr(split + 1), *base)) {
    std::optional<BKNetURL> again = BKNetURL::fromString(resolved->absoluteString());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *resolved);
  }
  return 0;
}
