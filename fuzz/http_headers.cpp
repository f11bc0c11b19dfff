// Header fields and the reply head read from them: header lines of any bytes
// ("Name: value", as the transport splits them) build header fields whose
// names are found again whatever their case, and a reply head whose MIME
// type, charset and content length are read without fault.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/internal/transport/BKNetHTTPHeaderFields.hpp"
#include "backend/internal/transport/BKNetURL.hpp"
#include "backend/internal/transport/BKNetURLResponse.hpp"
#include "fuzz/FuzzSupport.hpp"

using humvolt::BKNetHTTPHeaderFields;

namespace {

bool HasUpperCase(std::string_view text) {
  for (char c : text) {
    if (std::isupper(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

std::string Swapped(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    c = static_cast<char>(std::isupper(byte) ? std::tolower(byte) : std::toupper(byte));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  BKNetHTTPHeaderFields headers;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = BKNetHTTPHeaderFields::TrimWhitespace(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = BKNetHTTPHeaderFields::TrimWhitespace(line.substr(0, colon));
    headers.add(name, BKNetHTTPHeaderFields::TrimWhitespace(line.substr(colon + 1)));
    FUZZ_CHECK(headers.value(name).has_value());
    FUZZ_CHECK(headers.value(Swapped(name)).has_value());
    FUZZ_CHECK(BKNetHTTPHeaderFields::NamesEqual(name, Swapped(name)));
  }

  humvolt::BKNetURLResponse response(*humvolt::BKNetURL::fromString("https://h/2/find"), 200,
                                     headers);
  FUZZ_CHECK(!HasUpperCase(response.MIMEType()));
  if (response.textEncodingName()) {
    FUZZ_CHECK(!response.textEncodingName()->empty());
    FUZZ_CHECK(!HasUpperCase(*response.textEncodingName()));
  }
  FUZZ_CHECK(response.expectedContentLength() >= -1);
  return 0;
}
