#include "platform/NumberText.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace humvolt {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// from_chars refuses a magnitude outside the double range without telling
// which end it fell off: the decimal exponent of the leading significant
// digit does. Called only after such a refusal, so the text is a number.
bool MagnitudeIsLarge(std::string_view text) {
  size_t at = 0;
  if (at < text.size() && text[at] == '-') ++at;
  std::int64_t integerDigits = 0;  // significant digits before the point
  bool significant = false;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    if (text[at] != '0') significant = true;
    if (significant) ++integerDigits;
  }
  std::int64_t leadingFractionZeros = 0;
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && IsDigit(text[at]); ++at) {
      if (!significant && text[at] == '0') ++leadingFractionZeros;
      if (text[at] != '0') significant = true;
    }
  }
  std::int64_t exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    constexpr std::int64_t kSaturated = std::int64_t{1} << 40;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
      if (exponent < kSaturated) exponent = exponent * 10 + (text[at] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return (integerDigits > 0 ? exponent + integerDigits : exponent - leadingFractionZeros) > 0;
}

// The common short forms, "-?digits" and "-?digits.digits", read without
// the general conversion, exactly as it would read them; false for any
// other text. An integer of up to 18 digits always fits int64. A decimal
// whose digits, point removed, make an integer below 2^53 with at most 22
// of them after the point is that integer divided by a power of ten that a
// double holds exactly: one correctly rounded division gives the correctly
// rounded value.
bool ReadShortNumber(std::string_view text, NumberFromText& number) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  size_t at = 0;
  const bool negative = text[0] == '-';
  if (negative) ++at;
  const size_t digitsFrom = at;
  std::uint64_t digits = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    if (at - digitsFrom == 18) return false;
    digits = digits * 10 + static_cast<unsigned>(text[at] - '0');
  }
  if (at == digitsFrom) return false;
  if (at == text.size()) {
    number.kind = NumberFromText::Kind::kInt64;
    number.int64 =
        negative ? -static_cast<std::int64_t>(digits) : static_cast<std::int64_t>(digits);
    return true;
  }
  if (text[at] != '.') return false;
  const size_t fractionFrom = ++at;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    if (at - fractionFrom == 22 || digits >= (std::uint64_t{1} << 53) / 10) return false;
    digits = digits * 10 + static_cast<unsigned>(text[at] - '0');
  }
  if (at != text.size() || at == fractionFrom) return false;
  double value = static_cast<double>(digits) / kPowersOfTen[at - fractionFrom];
  number.kind = NumberFromText::Kind::kDouble;
  number.real = negative ? -value : value;
  return true;
}

}  // namespace

std::optional<NumberFromText> ReadNumberText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (NumberFromText number; ReadShortNumber(text, number)) return number;
  const char* begin = text.data();
  const char* end = begin + text.size();
  NumberFromText number;

  bool integral = true;
  for (char c : text) {
    if (!IsDigit(c) && c != '-') {
      integral = false;
      break;
    }
  }
  if (integral) {
    auto [stop, error] = std::from_chars(begin, end, number.int64);
    if (error == std::errc() && stop == end) return number;
    if (error == std::errc::result_out_of_range && text[0] != '-') {
      auto [stopUnsigned, errorUnsigned] = std::from_chars(begin, end, number.uint64);
      if (errorUnsigned == std::errc() && stopUnsigned == end) {
        number.kind = NumberFromText::Kind::kUInt64;
        return number;
      }
    }
    if (error != std::errc::result_out_of_range) return std::nullopt;
    // Beyond 64 bits: read as the nearest double below.
  }

  number.kind = NumberFromText::Kind::kDouble;
  auto [stop, error] = std::from_chars(begin, end, number.real, std::chars_format::general);
  if (stop != end) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    if (MagnitudeIsLarge(text)) return std::nullopt;
    number.real = text[0] == '-' ? -0.0 : 0.0;
    return number;
  }
  if (error != std::errc()) return std::nullopt;
  return number;
}

std::string ShortestDoubleText(double value) {
  char buffer[32];  // the longest shortest form, "-2.2250738585072014e-308", fits
  auto [stop, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, stop);
}

}  // namespace humvolt
