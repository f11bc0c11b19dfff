/*
 * Implements the typed reads on top of whatever load() returns: an absent key gives the zero
 * value, stored text goes through the static text parsers, and numbers and bools convert to each
 * other. The parsers skip leading whitespace and read the longest number prefix, so " 42abc" reads
 * 42 and "abc" reads 0.
 */
#include "platform/services/UserDefaults.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace humvolt {
namespace {

std::string_view SkipLeadingBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return text.substr(i);
}

struct NumberVisitor {
  double operator()(const std::string& text) const { return UserDefaults::TextDoubleValue(text); }
  double operator()(std::int64_t value) const { return static_cast<double>(value); }
  double operator()(double value) const { return value; }
  double operator()(bool value) const { return value ? 1.0 : 0.0; }
};

}  // namespace

double UserDefaults::TextDoubleValue(std::string_view text) {
  // strtod needs a NUL-terminated string, which a string_view need not be.
  std::string copy(SkipLeadingBlanks(text));
  const char* begin = copy.c_str();
  char* end = nullptr;
  double value = std::strtod(begin, &end);
  // No digits read, or a text such as "nan" that parses to NaN, gives 0.0.
  if (end == begin || std::isnan(value)) return 0.0;
  return value;
}

std::int64_t UserDefaults::TextIntegerValue(std::string_view text) {
  std::string copy(SkipLeadingBlanks(text));
  const char* begin = copy.c_str();
  char* end = nullptr;
  long long value = std::strtoll(begin, &end, 10);  // saturates on overflow
  if (end == begin) return 0;
  return static_cast<std::int64_t>(value);
}

bool UserDefaults::TextBoolValue(std::string_view text) {
  // YES for text starting with Y, y, T, t or a non-zero digit, after blanks,
  // an optional sign and leading zeros.
  std::string_view rest = SkipLeadingBlanks(text);
  size_t i = 0;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
  while (i < rest.size() && rest[i] == '0') ++i;
  // Nothing left after the sign and zeros reads NO, so "000" and "-0" are NO while " -007" reaches
  // '7' and is YES.
  if (i >= rest.size()) return false;
  char c = rest[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  std::optional<DefaultsValue> value = load(key);
  if (!value) return std::nullopt;
  // Numbers and bools are not turned into text; they give nullopt.
  if (auto* text = std::get_if<std::string>(&*value)) return *text;
  return std::nullopt;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  std::optional<DefaultsValue> value = load(key);
  if (!value) return 0.0;
  return std::visit(NumberVisitor{}, *value);
}

float UserDefaults::floatForKey(const std::string& key) const {
  return static_cast<float>(doubleForKey(key));
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
  std::optional<DefaultsValue> value = load(key);
  if (!value) return 0;
  if (auto* text = std::get_if<std::string>(&*value)) return TextIntegerValue(*text);
  if (auto* integer = std::get_if<std::int64_t>(&*value)) return *integer;
  if (auto* flag = std::get_if<bool>(&*value)) return *flag ? 1 : 0;
  double real = std::get<double>(*value);
  // The strict bounds keep the cast defined: 1e19, or NaN (which fails both comparisons), reads 0.
  // Inside them the cast truncates toward zero, so 2.9 reads 2 and -2.9 reads -2.
  if (!(real > static_cast<double>(std::numeric_limits<std::int64_t>::min()) &&
        real < static_cast<double>(std::numeric_limits<std::int64_t>::max()))) {
    return 0;
  }
  return static_cast<std::int64_t>(real);
}

bool UserDefaults::boolForKey(const std::string& key) const {
  std::optional<DefaultsValue> value = load(key);
  if (!value) return false;
  // Text uses the first-character rule, not its number, so "0.5" reads NO though doubleForKey
  // gives 0.5.
  if (auto* text = std::get_if<std::string>(&*value)) return TextBoolValue(*text);
  if (auto* flag = std::get_if<bool>(&*value)) return *flag;
  return std::visit(NumberVisitor{}, *value) != 0.0;
}

}  // namespace humvolt
