// The trace reader: any bytes read whole and read in pieces give the same
// samples and the same error, and every sample kept is finite in time and in
// order.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/FuzzSupport.hpp"
#include "platform/linux/TraceReader.hpp"

using humvolt::TraceReader;

namespace {

bool SameSamples(const std::vector<humvolt::Heading>& a, const std::vector<humvolt::Heading>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TraceReader::Result whole = TraceReader::parse(text);

  // The same bytes fed in pieces whose lengths come from the input itself.
  TraceReader pieces;
  size_t at = 0;
  size_t step = 1;
  while (at < text.size()) {
    const size_t length = std::min(step, text.size() - at);
    pieces.feed(text.substr(at, length));
    at += length;
    step = 1 + static_cast<unsigned char>(text[at - 1]) % 7;
  }
  pieces.finish();
  FUZZ_CHECK(pieces.error() == whole.error);
  FUZZ_CHECK(SameSamples(pieces.samples(), whole.samples));

  double previous = 0;
  for (const humvolt::Heading& sample : whole.samples) {
    FUZZ_CHECK(std::isfinite(sample.timestamp) && sample.timestamp >= previous);
    previous = sample.timestamp;
  }
  return 0;
}
