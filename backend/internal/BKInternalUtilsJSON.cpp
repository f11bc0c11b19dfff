// JSON text and cache-key text of BKInternalUtils.

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

// Builds a BKValue straight from the reader's events: each open list or map
// is a frame on an explicit stack, so no intermediate document exists and the
// nesting depth is bounded here (the reader stops when a handler says no).
class ValueBuilder {
 public:
  explicit ValueBuilder(int maxDepth) : maxDepth_(maxDepth) { frames_.reserve(16); }

  bool Null() { return Add(BKValue()); }
  bool Bool(bool value) { return Add(BKValue(value)); }
  bool Int(int value) { return Add(BKValue(static_cast<long long>(value))); }
  bool Uint(unsigned value) { return Add(BKValue(static_cast<long long>(value))); }
  bool Int64(int64_t value) { return Add(BKValue(static_cast<long long>(value))); }
  bool Uint64(uint64_t value) {
    if (value <= static_cast<uint64_t>(INT64_MAX)) {
      return Add(BKValue(static_cast<long long>(value)));
    }
    return Add(BKValue(static_cast<unsigned long long>(value)));
  }
  bool Double(double value) { return Add(BKValue(value)); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }  // not requested
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return Add(BKValue(std::string(text, length)));
  }

  bool StartObject() {
    if (!Enter()) return false;
    auto map = std::make_shared<BKMap>();
    BKMap* raw = map.get();
    frames_.push_back(Frame{BKValue(std::move(map)), nullptr, raw, {}});
    return true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    frames_.back().key.assign(text, length);
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    frames_.back().map->removeDuplicateKeys();
    return Leave();
  }

  bool StartArray() {
    if (!Enter()) return false;
    auto list = std::make_shared<BKList>();
    BKList* raw = list.get();
    frames_.push_back(Frame{BKValue(std::move(list)), raw, nullptr, {}});
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return Leave(); }

  bool tooDeep() const { return tooDeep_; }
  BKValue takeResult() { return std::move(result_); }

 private:
  struct Frame {
    BKValue container;
    BKList* list;
    BKMap* map;
    std::string key;  // the pending key of a map
  };

  bool Add(BKValue value) {
    if (frames_.empty()) {
      result_ = std::move(value);
      return true;
    }
    Frame& top = frames_.back();
    if (top.map) {
      top.map->appendUnchecked(std::move(top.key), std::move(value));
      top.key.clear();
    } else {
      top.list->push_back(std::move(value));
    }
    return true;
  }

  bool Enter() {
    if (static_cast<int>(frames_.size()) >= maxDepth_) {
      tooDeep_ = true;
      return false;
    }
    return true;
  }

  bool Leave() {
    BKValue done = std::move(frames_.back().container);
    frames_.pop_back();
    return Add(std::move(done));
  }

  const int maxDepth_;
  bool tooDeep_ = false;
  std::vector<Frame> frames_;
  BKValue result_;
};

// Wraps a string_view for the reader without copying it.
class ViewStream {
 public:
  using Ch = char;
  explicit ViewStream(std::string_view text)
      : begin_(text.data()), current_(text.data()), end_(text.data() + text.size()) {}
  Ch Peek() const { return current_ < end_ ? *current_ : '\0'; }
  Ch Take() { return current_ < end_ ? *current_++ : '\0'; }
  size_t Tell() const { return static_cast<size_t>(current_ - begin_); }
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

 private:
  const Ch* begin_;
  const Ch* current_;
  const Ch* end_;
};

constexpr unsigned kReaderFlags = rapidjson::kParseFullPrecisionFlag |
                                  rapidjson::kParseValidateEncodingFlag |
                                  rapidjson::kParseStopWhenDoneFlag;

using JSONWriter = rapidjson::Writer<rapidjson::StringBuffer>;

bool WriteNumber(JSONWriter& writer, const BKNumber& number) {
  switch (number.type()) {
    case BKNumber::Type::kBool: return writer.Bool(number.boolValue());
    case BKNumber::Type::kFloat: {
      float value = number.floatValue();
      if (!std::isfinite(value)) return false;
      std::string text = number.stringValue();
      return writer.RawValue(text.data(), text.size(), rapidjson::kNumberType);
    }
    case BKNumber::Type::kDouble: return writer.Double(number.doubleValue());
    default: break;
  }
  if (number.isUnsigned()) return writer.Uint64(number.unsignedLongLongValue());
  return writer.Int64(number.longLongValue());
}

bool WriteValue(JSONWriter& writer, const BKValue& value) {
  switch (value.kind()) {
    case BKValueKind::kNull: return writer.Null();
    case BKValueKind::kNumber: return WriteNumber(writer, value.number());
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
    default: return false;
  }
}

void AppendCacheKey(std::string& out, const BKValue& value) {
  switch (value.kind()) {
    case BKValueKind::kMap: {
      out += '{';
      for (const BKMap::Entry* entry : value.map()->sortedEntries()) {
        out += entry->first;
        out += ':';
        AppendCacheKey(out, entry->second);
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
      out += '"';
      out += value.string();
      out += '"';
      return;
    case BKValueKind::kNumber: {
      const BKNumber& number = value.number();
      if (number.isFloatingPoint()) {
        out += number.stringValue();
        return;
      }
      char buffer[24];
      auto result = number.isUnsigned()
                        ? std::to_chars(buffer, buffer + sizeof buffer,
                                        number.unsignedLongLongValue())
                        : std::to_chars(buffer, buffer + sizeof buffer, number.longLongValue());
      out.append(buffer, result.ptr);
      return;
    }
    case BKValueKind::kNull: out += "null"; return;
    default:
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
  ValueBuilder builder(kMaxJSONDepth);
  ViewStream stream(text);
  rapidjson::Reader reader;
  rapidjson::ParseResult result = reader.Parse<kReaderFlags>(stream, builder);
  if (result) {
    // Only whitespace may follow the value.
    while (stream.Tell() < text.size()) {
      char c = stream.Take();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        PlatformLog("JSON deserialization failed. Error trace is: %s",
                    StringPrintf("%s (at offset %zu)",
                                 GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular),
                                 stream.Tell() - 1)
                        .c_str());
        return BKValue();
      }
    }
    return builder.takeResult();
  }
  std::string trace =
      builder.tooDeep()
          ? StringPrintf("Nesting deeper than %d levels (at offset %zu)", kMaxJSONDepth,
                         result.Offset())
          : StringPrintf("%s (at offset %zu)", GetParseError_En(result.Code()), result.Offset());
  PlatformLog("JSON deserialization failed. Error trace is: %s", trace.c_str());
  return BKValue();
}

std::string BKInternalUtils::cacheKeyForObject(const BKValue& value) {
  std::string out;
  out.reserve(256);
  AppendCacheKey(out, value);
  return out;
}

}  // namespace humvolt
