// The reply reader and the typed decoder: any bytes either read as a value or
// fail cleanly, and a value read once reads the same after writing it out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKJSONReader.hpp"
#include "fuzz/FuzzSupport.hpp"

using humvolt::BKInternalUtils;
using humvolt::BKJSONReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  humvolt::fuzz::SilenceLog();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  BKJSONReader::Result plain = BKJSONReader::read(text, BKInternalUtils::kMaxJSONDepth, false);
  BKJSONReader::Result typed = BKJSONReader::read(text, BKInternalUtils::kMaxJSONDepth, true);
  FUZZ_CHECK(plain.ok == typed.ok);
  if (!plain.ok) return 0;

  // Decoding a bad typed value (a geo point out of range, a latitude that is
  // text) raises the invalid-argument exception, which the reply and cache
  // readers turn into a decoding error of that reply (see reply_mapping.cpp);
  // nothing else may escape.
  humvolt::BKValue decoded;
  try {
    decoded = BKInternalUtils::decodeJSON(text);
  } catch (const humvolt::BKInvalidArgumentException&) {
  }

  // What was read writes out as JSON, and that text reads back to the same.
  std::string written = BKInternalUtils::serializeToJSON(plain.value);
  BKJSONReader::Result again = BKJSONReader::read(written, BKInternalUtils::kMaxJSONDepth, false);
  FUZZ_CHECK(again.ok);
  FUZZ_CHECK(BKInternalUtils::serializeToJSON(again.value) == written);
  (void)decoded;
  return 0;
}
