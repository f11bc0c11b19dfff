// Fuzz target for the stream client's reply parser: the same bytes fed whole
// and in pieces (sizes taken from the input) must give the same outcome, and
// nothing may read or write out of bounds, with or without the connection
// ending after the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/internal/networking/BKHTTPResponse.hpp"
#include "platform/Log.hpp"

namespace {

struct Outcome {
  bool done = false;
  bool error = false;
  std::string errorText;
  int status = -1;
  std::string body;

  bool operator==(const Outcome&) const = default;
};

Outcome Feed(std::string_view reply, std::size_t piece, bool closeAtEnd) {
  humvolt::BKHTTPResponse response;
  std::size_t at = 0;
  while (at < reply.size() && !response.done()) {
    std::size_t size = piece == 0 ? reply.size() - at : std::min(piece, reply.size() - at);
    std::int64_t used = response.appendBytes(reply.data() + at, size);
    if (used < 0) break;
    if (static_cast<std::size_t>(used) > size) __builtin_trap();
    at += size;
  }
  if (closeAtEnd && !response.parseError() && !response.done()) response.endOfStream();
  Outcome outcome;
  outcome.done = response.done();
  outcome.error = response.parseError();
  if (outcome.done == outcome.error && outcome.done) __builtin_trap();
  if (response.error()) outcome.errorText = response.error()->description;
  outcome.status = response.headers().getStatusCode();
  if (outcome.done) outcome.body = response.responseData().value_or("");
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    humvolt::SetLogSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  // The input is a reply as received; the piece size comes from its length
  // so that corpus files stay plain replies.
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  const std::size_t piece = (size * 2654435761u >> 7) % 64 + 1;
  for (bool closeAtEnd : {false, true}) {
    Outcome whole = Feed(reply, 0, closeAtEnd);
    if (!(whole == Feed(reply, piece, closeAtEnd)) || !(whole == Feed(reply, 1, closeAtEnd))) {
      __builtin_trap();
    }
  }
  return 0;
}
