// Cache keys and their file names: every key maps to one plain file name
// inside the cache directory (no "/", not "." or "..", at most 255 bytes),
// never to a temporary file's name, and back to the same key; two keys never
// share a name.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/internal/BKKeyValueCache.hpp"
#include "backend/internal/BKKeyValueDiskCacheDelegate.hpp"
#include "fuzz/FuzzSupport.hpp"

using humvolt::BKKeyValueCache;

namespace {

void CheckName(std::string_view key) {
  const std::string name = BKKeyValueCache::fileNameForKey(key);
  FUZZ_CHECK(!name.empty() && name.size() <= 255);
  FUZZ_CHECK(name != "." && name != "..");
  FUZZ_CHECK(name.find('/') == std::string::npos);
  FUZZ_CHECK(name.find('\0') == std::string::npos);
  FUZZ_CHECK(!name.starts_with(humvolt::BKKeyValueDiskCacheDelegate::kTemporaryFilePrefix));
  if (std::optional<std::string> back = BKKeyValueCache::keyForFileName(name)) {
    FUZZ_CHECK(*back == key);
  } else {
    // Only keys too long for a name of their own go by digest.
    FUZZ_CHECK(name.starts_with("%%key-"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The input as one key, and split at its first 0xFF byte into two keys
  // that must not share a name unless they are equal.
  CheckName(input);
  const size_t split = input.find('\xff');
  if (split != std::string_view::npos) {
    const std::string_view first = input.substr(0, split);
    const std::string_view second = input.substr(split + 1);
    CheckName(first);
    CheckName(second);
    FUZZ_CHECK((first == second) ==
               (BKKeyValueCache::fileNameForKey(first) == BKKeyValueCache::fileNameForKey(second)));
  }
  // Any name read from the directory: a key it stands for maps back to it.
  if (std::optional<std::string> key = BKKeyValueCache::keyForFileName(input)) {
    FUZZ_CHECK(BKKeyValueCache::fileNameForKey(*key) == input);
  }
  return 0;
}
