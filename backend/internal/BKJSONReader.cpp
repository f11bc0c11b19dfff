// The reader's scanning loops use the SIMD paths that RapidJSON offers for
// in-place parsing; SSE2 is part of every x86-64 processor.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2) && !defined(RAPIDJSON_SSE42)
#define RAPIDJSON_SSE2
#endif

#include "backend/internal/BKJSONReader.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <span>
#include <tuple>
#include <vector>

#include "backend/internal/BKTypedValueDecoder.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

using Tag = BKTypedValueDecoder::Tag;

// Offset of the first byte that does not belong to well-formed UTF-8
// (overlong forms, surrogates and code points past U+10FFFF included), or
// npos. ASCII runs are checked 32 bytes at a time.
size_t FirstInvalidUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    if (i + 32 <= size) {
      std::uint64_t words[4];
      std::memcpy(words, bytes + i, 32);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0) {
        i += 32;
        continue;
      }
    }
    unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    std::uint32_t codePoint;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return i;
    }
    if (i + length > size) return i;
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = bytes[i + k];
      if ((next & 0xC0) != 0x80) return i;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) {
      return i;
    }
    if (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)) return i;
    i += length;
  }
  return std::string_view::npos;
}

// Receives the reader's events. Every open container is a frame; its
// members wait on one shared scratch stack (a map's key with its value, a
// list's element with an empty key) and move into the container, built at
// its exact size, when it closes.
class ValueBuilder {
 public:
  ValueBuilder(int maxDepth, bool decodeTypedValues)
      : maxDepth_(maxDepth), decodeTyped_(decodeTypedValues) {
    frames_.reserve(32);
    scratch_.reserve(256);
    keyHashes_.reserve(256);
  }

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
    return Add(BKValue(std::string_view(text, length)));
  }

  bool StartObject() { return Enter(true); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    scratch_.emplace_back(std::piecewise_construct, std::forward_as_tuple(text, length),
                          std::forward_as_tuple());
    keyHashes_.push_back(KeyHash(text, length));
    if (decodeTyped_ && length == 6 && std::memcmp(text, "__type", 6) == 0) {
      frames_.back().awaitingType = true;
    }
    return true;
  }
  bool EndObject(rapidjson::SizeType memberCount) {
    Frame frame = frames_.back();
    frames_.pop_back();
    std::span<const BKMap::Entry> members(scratch_.data() + frame.start,
                                          scratch_.size() - frame.start);
    bool decodedInside = frame.decodedInside;
    BKValue value;
    bool decoded = false;
    if (frame.tag != Tag::kNone) {
      if (decodedInside) {
        // Typed values decoded below a typed map: top-down decoding would
        // have left them alone (or read them as maps).
        needsTopDown_ = true;
      } else if (frame.tag != Tag::kUnknown && !frame.suppressed) {
        // Straight from the members: the map itself is never built.
        try {
          value = BKTypedValueDecoder::decode(frame.tag, members);
          decoded = true;
          decodedInside = true;
        } catch (const std::exception&) {
          needsTopDown_ = true;  // raised again, where it applies, by the top-down walk
        }
      }
    }
    if (!decoded) {
      auto map = std::make_shared<BKMap>();
      map->reserve(memberCount);
      for (size_t i = frame.start; i < scratch_.size(); ++i) {
        map->appendUnchecked(std::move(scratch_[i].first), std::move(scratch_[i].second));
      }
      if (HasEqualHashes(frame.hashStart)) map->removeDuplicateKeys();
      value = BKValue(std::move(map));
    }
    scratch_.resize(frame.start);
    keyHashes_.resize(frame.hashStart);
    if (decodedInside && !frames_.empty()) frames_.back().decodedInside = true;
    return Add(std::move(value));
  }

  bool StartArray() { return Enter(false); }
  bool EndArray(rapidjson::SizeType elementCount) {
    Frame frame = frames_.back();
    frames_.pop_back();
    auto list = std::make_shared<BKList>();
    list->reserve(elementCount);
    for (size_t i = frame.start; i < scratch_.size(); ++i) {
      list->push_back(std::move(scratch_[i].second));
    }
    scratch_.resize(frame.start);
    if (frame.decodedInside && !frames_.empty()) frames_.back().decodedInside = true;
    return Add(BKValue(std::move(list)));
  }

  bool tooDeep() const { return tooDeep_; }
  bool needsTopDown() const { return needsTopDown_; }
  BKValue takeResult() { return std::move(result_); }

 private:
  // FNV-1a; equal keys have equal hashes, so distinct hashes rule out
  // duplicate keys without comparing the keys themselves.
  static std::uint32_t KeyHash(const char* text, size_t length) {
    std::uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
      hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
    }
    return hash;
  }

  bool HasEqualHashes(size_t from) {
    const size_t count = keyHashes_.size() - from;
    if (count < 2) return false;
    const std::uint32_t* hashes = keyHashes_.data() + from;
    if (count <= 24) {
      for (size_t i = 0; i < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
          if (hashes[i] == hashes[j]) return true;
        }
      }
      return false;
    }
    std::vector<std::uint32_t> sorted(hashes, hashes + count);
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
  }

  struct Frame {
    size_t start;      // first scratch entry of this container
    size_t hashStart;  // first key hash of this map
    bool isMap;
    bool awaitingType;   // the next value is this map's "__type"
    bool suppressed;     // inside a map whose "__type" is not decoded
    bool decodedInside;  // a typed value was decoded below this container
    Tag tag;
  };

  bool Enter(bool isMap) {
    if (static_cast<int>(frames_.size()) >= maxDepth_) {
      tooDeep_ = true;
      return false;
    }
    bool suppressed = false;
    if (!frames_.empty()) {
      const Frame& parent = frames_.back();
      suppressed = parent.suppressed || parent.tag == Tag::kUnknown;
    }
    frames_.push_back(
        Frame{scratch_.size(), keyHashes_.size(), isMap, false, suppressed, false, Tag::kNone});
    return true;
  }

  bool Add(BKValue&& value) {
    if (frames_.empty()) {
      result_ = std::move(value);
      return true;
    }
    Frame& top = frames_.back();
    if (top.isMap) {
      if (top.awaitingType) {
        top.tag = BKTypedValueDecoder::tagOfTypeValue(value);
        top.awaitingType = false;
      }
      scratch_.back().second = std::move(value);
    } else {
      scratch_.emplace_back(std::piecewise_construct, std::forward_as_tuple(),
                            std::forward_as_tuple(std::move(value)));
    }
    return true;
  }

  const int maxDepth_;
  const bool decodeTyped_;
  bool tooDeep_ = false;
  bool needsTopDown_ = false;
  std::vector<Frame> frames_;
  std::vector<BKMap::Entry> scratch_;
  std::vector<std::uint32_t> keyHashes_;  // one per key of the open maps
  BKValue result_;
};

constexpr size_t kKeptBufferBytes = 4 << 20;
constexpr size_t kSimdPadding = 16;

constexpr unsigned kReaderFlags = rapidjson::kParseInsituFlag | rapidjson::kParseFullPrecisionFlag |
                                  rapidjson::kParseStopWhenDoneFlag;

std::string Trace(rapidjson::ParseErrorCode code, size_t offset) {
  return StringPrintf("%s (at offset %zu)", rapidjson::GetParseError_En(code), offset);
}

}  // namespace

size_t BKJSONReader::firstInvalidUTF8(std::string_view text) { return FirstInvalidUTF8(text); }

BKJSONReader::Result BKJSONReader::read(std::string_view text, int maxDepth,
                                        bool decodeTypedValues) {
  Result result;
  size_t invalid = FirstInvalidUTF8(text);
  if (invalid != std::string_view::npos) {
    result.errorTrace = Trace(rapidjson::kParseErrorStringInvalidEncoding, invalid);
    return result;
  }
  // Parsed in place: strings are unescaped inside this copy, which ends in
  // the terminating zero that the reader expects, padded with zeros so that
  // the SIMD scans' 16-byte loads stay inside it. Each thread keeps its copy
  // buffer between reads (up to kKeptBufferBytes) so that a large reply does
  // not map and fault in fresh pages every time.
  thread_local std::string buffer;
  buffer.reserve(text.size() + kSimdPadding);
  buffer.assign(text);
  buffer.append(kSimdPadding, '\0');
  struct Trim {
    ~Trim() {
      if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
    }
  } trim;
  rapidjson::InsituStringStream stream(buffer.data());
  ValueBuilder builder(maxDepth, decodeTypedValues);
  rapidjson::Reader reader;
  rapidjson::ParseResult parsed = reader.Parse<kReaderFlags>(stream, builder);
  if (!parsed) {
    result.errorTrace = builder.tooDeep()
                            ? StringPrintf("Nesting deeper than %d levels (at offset %zu)",
                                           maxDepth, parsed.Offset())
                            : Trace(parsed.Code(), parsed.Offset());
    return result;
  }
  // Only whitespace may follow the value (a zero byte inside the text
  // included: it is not the end).
  for (size_t at = stream.Tell(); at < text.size(); ++at) {
    char c = text[at];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      result.errorTrace = Trace(rapidjson::kParseErrorDocumentRootNotSingular, at);
      return result;
    }
  }
  result.ok = true;
  result.value = builder.takeResult();
  result.needsTopDownDecoding = builder.needsTopDown();
  return result;
}

}  // namespace humvolt
