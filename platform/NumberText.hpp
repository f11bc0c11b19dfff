#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace humvolt {

// Decimal number text <-> numbers, exact both ways: text is read as the
// correctly rounded double (or as the integer it spells when that fits 64
// bits), and a double is written in its shortest form that reads back as
// the same double. The JSON reply reader and the settings file both read
// and write their numbers through here.
//
// Pure functions; any thread.

// A number read from text: a signed or unsigned 64-bit integer, or a double.
struct NumberFromText {
  enum class Kind : std::uint8_t { kInt64, kUInt64, kDouble };
  Kind kind = Kind::kInt64;
  std::int64_t int64 = 0;
  std::uint64_t uint64 = 0;
  double real = 0;
};

// Reads a whole JSON number ("-12", "0.5", "1e-3", ...). Text without a
// fraction or exponent is an integer when it fits int64 (else uint64), and a
// double beyond that. Also reads the spellings "NaN", "Inf" and "Infinity"
// (optionally after '-') as the non-finite doubles, for the callers that
// allow them. A magnitude too small for a double reads as zero of its sign.
// nullopt when the text is not such a number, or when its magnitude is too
// large for a double: it never becomes an infinity by overflow.
std::optional<NumberFromText> ReadNumberText(std::string_view text);

// The shortest text that reads back as exactly `value` ("0.1", "1e+21",
// "5e-324", "-0"); non-finite values as "nan", "inf", "-inf".
std::string ShortestDoubleText(double value);

}  // namespace humvolt
