// The wire date formats and Base64 of BKInternalUtils. Both are pure
// functions of their input (no shared formatter), so no lock is needed.

#include <array>
#include <chrono>
#include <cstdio>

#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The first instant of year 0000 and of year 10000.
constexpr BKDate kEarliestDate{std::chrono::sys_days{std::chrono::year{0} / 1 / 1}};
// The end of the range is exclusive. Together with the start, it keeps every year to exactly the
// four digits that %04d prints.
constexpr BKDate kEndOfDates{std::chrono::sys_days{std::chrono::year{10000} / 1 / 1}};

std::string FormatDate(BKDate date, bool withMilliseconds) {
  // For example, a date in year 10000, or one before year 0, throws rather than producing a
  // five-digit year or a signed year.
  if (date < kEarliestDate || date >= kEndOfDates) {
    throw BKInvalidArgumentException(
        StringPrintf("Date out of range (years 0000 to 9999): %lld ms since 1970",
                     static_cast<long long>(date.time_since_epoch().count())));
  }
  auto millis = date;
  // floor rounds toward the past, not toward zero, so dates before 1970 still get a non-negative
  // time of day. For example, -1 ms gives the day before the epoch and msOfDay 86399999, which
  // prints as 23:59:59.999.
  auto day = floor<days>(millis);
  std::chrono::year_month_day ymd{day};
  long long msOfDay = (millis - day).count();
  int hour = static_cast<int>(msOfDay / 3600000);
  int minute = static_cast<int>(msOfDay / 60000 % 60);
  int second = static_cast<int>(msOfDay / 1000 % 60);
  int ms = static_cast<int>(msOfDay % 1000);
  char buffer[48];
  if (withMilliseconds) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), hour, minute, second, ms);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), hour, minute, second);
  }
  // The longest text is 24 characters plus the terminator, which fits in the 48-byte buffer.
  return buffer;
}

// Reads exactly `count` decimal digits at text[at...]; false on anything else.
bool ReadDigits(std::string_view text, size_t at, size_t count, int& out) {
  // Checking the bounds here lets ParseDate test separator characters without reading past the
  // end.
  if (at + count > text.size()) return false;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

// Strict parse of "yyyy-MM-ddTHH:mm:ss[.SSS]Z": every field has its exact
// width, the date must exist in the calendar and the time must be a real one.
std::optional<BKDate> ParseDate(std::string_view text, bool withMilliseconds) {
  // 24 is the length of "yyyy-MM-ddTHH:mm:ss.SSSZ", and 20 is that length without ".SSS".
  const size_t expected = withMilliseconds ? 24 : 20;
  if (text.size() != expected) return std::nullopt;
  // ms starts at 0, so the imprecise form always yields a whole second.
  int year, month, day, hour, minute, second, ms = 0;
  if (!ReadDigits(text, 0, 4, year) || text[4] != '-' || !ReadDigits(text, 5, 2, month) ||
      text[7] != '-' || !ReadDigits(text, 8, 2, day) || text[10] != 'T' ||
      !ReadDigits(text, 11, 2, hour) || text[13] != ':' || !ReadDigits(text, 14, 2, minute) ||
      text[16] != ':' || !ReadDigits(text, 17, 2, second)) {
    return std::nullopt;
  }
  size_t zone = 19;
  if (withMilliseconds) {
    if (text[19] != '.' || !ReadDigits(text, 20, 3, ms)) return std::nullopt;
    zone = 23;
  }
  if (text[zone] != 'Z') return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{year},
                                  std::chrono::month{static_cast<unsigned>(month)},
                                  std::chrono::day{static_cast<unsigned>(day)}};
  // ok() rejects calendar dates that do not exist, such as month 13, day 0 or February 29 in a
  // non-leap year. Hour 24 and second 60 are also rejected.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  auto time = std::chrono::sys_days{ymd} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
              seconds{second} + milliseconds{ms};
  return BKDate{time};
}

// This is the standard alphabet with '+' and '/'. The URL-safe variant is not accepted or
// produced.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> MakeBase64Table() {
  std::array<signed char, 256> table{};
  // -1 marks every byte outside the alphabet, '=' and whitespace included. Decoding skips these
  // bytes.
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
  return table;
}

constexpr std::array<signed char, 256> kBase64Table = MakeBase64Table();

std::string EncodeBase64(const unsigned char* data, size_t size) {
  std::string out;
  // Each started group of 3 bytes gives 4 characters. For example, 4 bytes reserve (6/3)*4 = 8
  // characters.
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Each byte is promoted to int before shifting, so the 24-bit group fits without loss.
    unsigned group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kBase64Alphabet[(group >> 18) & 63];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += kBase64Alphabet[(group >> 6) & 63];
    out += kBase64Alphabet[group & 63];
  }
  // One byte left gives two characters and "==". For example, "M" (0x4D) gives sextets 19 and 16,
  // which encode as "TQ==".
  if (size - i == 1) {
    unsigned group = data[i] << 16;
    out += kBase64Alphabet[(group >> 18) & 63];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    unsigned group = (data[i] << 16) | (data[i + 1] << 8);
    out += kBase64Alphabet[(group >> 18) & 63];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += kBase64Alphabet[(group >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

std::string BKInternalUtils::stringFromPreciseDate(BKDate date) { return FormatDate(date, true); }

std::optional<BKDate> BKInternalUtils::preciseDateFromString(std::string_view text) {
  return ParseDate(text, true);
}

std::string BKInternalUtils::stringFromImpreciseDate(BKDate date) {
  return FormatDate(date, false);
}

std::optional<BKDate> BKInternalUtils::impreciseDateFromString(std::string_view text) {
  return ParseDate(text, false);
}

std::string BKInternalUtils::base64EncodedString(const BKBytes& bytes) {
  return EncodeBase64(bytes.data(), bytes.size());
}

std::string BKInternalUtils::base64EncodedString(std::string_view bytes) {
  return EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

BKBytes BKInternalUtils::dataFromBase64String(std::string_view text) {
  BKBytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  unsigned group = 0;
  int count = 0;
  for (char c : text) {
    int sextet = kBase64Table[static_cast<unsigned char>(c)];
    // Every character outside the alphabet is skipped, including padding, line breaks and stray
    // bytes, so malformed text decodes without any error.
    if (sextet < 0) continue;
    group = (group << 6) | static_cast<unsigned>(sextet);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      count = 0;
    }
  }
  // Leftover sextets are handled by count. Two sextets are 12 bits, giving one byte once the low 4
  // bits are dropped. Three are 18 bits, giving two bytes once the low 2 bits are dropped. A
  // single sextet is too short for a byte and is dropped.
  if (count == 2) {
    out.push_back(static_cast<uint8_t>(group >> 4));
  } else if (count == 3) {
    // The uint8_t casts keep the low 8 bits of each shift, so the group is split into its top byte
    // and its next byte.
    out.push_back(static_cast<uint8_t>(group >> 10));
    out.push_back(static_cast<uint8_t>(group >> 2));
  }
  return out;
}

}  // namespace humvolt
