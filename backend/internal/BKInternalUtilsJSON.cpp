// JSON text and cache-key text of BKInternalUtils.

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKJSONReader.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

using JSONWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// A float is written from its own text rather than widened to double, whose text would show the
// float's rounding error. NaN and infinities fail, since JSON has no form for them.
bool WriteNumber(JSONWriter& writer, const BKNumber& number) {
  switch (number.type()) {
    case BKNumber::Type::kBool:
      return writer.Bool(number.boolValue());
    case BKNumber::Type::kFloat: {
      float value = number.floatValue();
      if (!std::isfinite(value)) return false;
      std::string text = number.stringValue();
      return writer.RawValue(text.data(), text.size(), rapidjson::kNumberType);
    }
    case BKNumber::Type::kDouble:
      return writer.Double(number.doubleValue());
    default:
      break;
  }
  // Every other type is an integer. Unsigned values go through Uint64, so values above the int64
  // maximum are not written as negative numbers.
  if (number.isUnsigned()) return writer.Uint64(number.unsignedLongLongValue());
  return writer.Int64(number.longLongValue());
}

// Returns false at the first value that has no JSON form. The output written so far is then
// incomplete, and serializeToJSON throws instead of returning it.
bool WriteValue(JSONWriter& writer, const BKValue& value) {
  switch (value.kind()) {
    case BKValueKind::kNull:
      return writer.Null();
    case BKValueKind::kNumber:
      return WriteNumber(writer, value.number());
    case BKValueKind::kString: {
      const std::string& text = value.string();
      return writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    }
    case BKValueKind::kList: {
      writer.StartArray();
      for (const BKValue& element : *value.list()) {
        if (!WriteValue(writer, element)) return false;
      }
      return writer.EndArray();
    }
    case BKValueKind::kMap: {
      writer.StartObject();
      for (const auto& [key, element] : *value.map()) {
        writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
        if (!WriteValue(writer, element)) return false;
      }
      return writer.EndObject();
    }
    // Any other kind, dates and bytes among them, fails the whole write, so such values must be
    // encoded into plain maps first.
    default:
      return false;
  }
}

// A string as JSON writes it: quoted, with the quote, the backslash and the
// control characters escaped, so that no key or string can imitate the
// punctuation around it.
void AppendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t plainFrom = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Printable bytes other than the quote and the backslash, UTF-8 bytes above 0x7F among them,
    // are copied unchanged in runs rather than one by one.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plainFrom, i - plainFrom);
    plainFrom = i + 1;
    out += '\\';
    switch (c) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '\n':
        out += 'n';
        break;
      case '\r':
        out += 'r';
        break;
      case '\t':
        out += 't';
        break;
      case '\b':
        out += 'b';
        break;
      case '\f':
        out += 'f';
        break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
  }
  out.append(text.data() + plainFrom, text.size() - plainFrom);
  out += '"';
}

void AppendCacheKeyNumber(std::string& out, const BKNumber& number) {
  if (number.isBool()) {
    out += number.boolValue() ? "true" : "false";
    return;
  }
  if (number.isFloatingPoint()) {
    // A whole floating value reads "1.0", apart from the integer 1, as JSON
    // text writes it.
    const size_t from = out.size();
    out += number.stringValue();
    // The search starts at `from`, so only the number's own text is checked. Text of "3" becomes
    // "3.0" and "-2" becomes "-2.0", while "2.5" or "1e+20" holds a character outside the set and
    // is left as it is.
    if (out.find_first_not_of("-0123456789", from) == std::string::npos) out += ".0";
    return;
  }
  // 24 bytes hold the longest 64-bit decimal: 20 digits for the largest unsigned value, or 19
  // digits plus a sign for the smallest signed one.
  char buffer[24];
  auto result = number.isUnsigned()
                    ? std::to_chars(buffer, buffer + sizeof buffer, number.unsignedLongLongValue())
                    : std::to_chars(buffer, buffer + sizeof buffer, number.longLongValue());
  out.append(buffer, result.ptr);
}

// The text is a canonical JSON-like form: distinct values give distinct
// texts (keys and strings quoted and escaped, booleans apart from numbers),
// and typed values that have a JSON form take the text of that form, as the
// request carries them.
void AppendCacheKey(std::string& out, const BKValue& value) {
  switch (value.kind()) {
    case BKValueKind::kMap: {
      out += '{';
      // Entries are taken in sorted order, so two maps with the same contents give the same key
      // whatever order they were filled in.
      for (const BKMap::Entry* entry : value.map()->sortedEntries()) {
        AppendQuoted(out, entry->first);
        out += ':';
        AppendCacheKey(out, entry->second);
        // Every entry ends in a comma, the last one too. The text only needs to be distinct for
        // distinct values; it does not need to parse as JSON.
        out += ',';
      }
      out += '}';
      return;
    }
    case BKValueKind::kList:
      out += '[';
      for (const BKValue& element : *value.list()) {
        AppendCacheKey(out, element);
        out += ',';
      }
      out += ']';
      return;
    case BKValueKind::kString:
      AppendQuoted(out, value.string());
      return;
    case BKValueKind::kNumber:
      AppendCacheKeyNumber(out, value.number());
      return;
    case BKValueKind::kNull:
      out += "null";
      return;
    case BKValueKind::kDate:
    case BKValueKind::kBytes:
    case BKValueKind::kGeoPoint:
    case BKValueKind::kACL:
      // These kinds are keyed by their encoded plain form, encoded without allowing unsaved
      // objects or objects, so two equal dates give equal keys.
      AppendCacheKey(out, BKInternalUtils::encodeObject(value, false, false));
      return;
    default:
      // Any other kind has no cache key, and the whole key fails.
      throw BKInvalidArgumentException(
          StringPrintf("Couldn't create cache key from %s", value.className()));
  }
}

}  // namespace

std::string BKInternalUtils::serializeToJSON(const BKValue& value) {
  rapidjson::StringBuffer buffer;
  JSONWriter writer(buffer);
  if (!WriteValue(writer, value)) {
    throw BKInvalidArgumentException("BKObject values must be serializable to JSON");
  }
  return std::string(buffer.GetString(), buffer.GetSize());
}

BKValue BKInternalUtils::parseJSON(std::string_view text) {
  BKJSONReader::Result result = BKJSONReader::read(text, kMaxJSONDepth, false);
  if (!result.ok) {
    // On failure the error is only logged. The reader then leaves result.value as a default
    // BKValue, which is null, so bad text gives the same result as the text "null". Maps with
    // "__type" are not decoded here.
    PlatformLog("JSON deserialization failed. Error trace is: %s", result.errorTrace.c_str());
  }
  return std::move(result.value);
}

std::string BKInternalUtils::cacheKeyForObject(const BKValue& value) {
  std::string out;
  out.reserve(256);
  AppendCacheKey(out, value);
  return out;
}

}  // namespace humvolt
