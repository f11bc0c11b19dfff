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
#include <optional>
#include <vector>

#include "backend/internal/BKTypedValueDecoder.hpp"
#include "platform/Log.hpp"
#include "platform/NumberText.hpp"

namespace humvolt {
namespace {

using Tag = BKTypedValueDecoder::Tag;

// Offset of the first byte that does not belong to well-formed UTF-8
// (overlong forms, surrogates and code points past U+10FFFF included), or
// npos. ASCII runs are checked 32 bytes at a time. With a `copy` of the
// text's size, the bytes checked are also copied there in the same pass
// (up to the first invalid one; what lies after it is left undefined).
size_t FirstInvalidUTF8(std::string_view text, char* copy = nullptr) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    if (i + 32 <= size) {
      std::uint64_t words[4];
      std::memcpy(words, bytes + i, 32);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0) {
        if (copy) std::memcpy(copy + i, words, 32);
        i += 32;
        continue;
      }
    }
    unsigned char lead = bytes[i];
    if (copy) copy[i] = static_cast<char>(lead);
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
    if (copy) std::memcpy(copy + i, bytes + i, length);
    i += length;
  }
  return std::string_view::npos;
}

// True when the text holds a \u escape of a surrogate (\uD800 to \uDFFF),
// or something that looks like one: only then need the strings be checked
// for lone surrogates. One pass of memchr over the whole text.
bool MayHoldSurrogateEscape(std::string_view text) {
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end) {
    const void* found = std::memchr(at, '\\', static_cast<size_t>(end - at));
    if (!found) return false;
    at = static_cast<const char*>(found) + 1;
    if (end - at >= 2 && at[0] == 'u' && (at[1] == 'd' || at[1] == 'D')) return true;
  }
  return false;
}

// True when the unescaped string holds a UTF-16 surrogate code point. The
// text was checked to be UTF-8 before parsing, so such a code point (ED A0..BF
// xx) can only have come from a \u escape that stood alone: a lone low
// surrogate, which the parser passes on, or a high one it did not pair.
bool HasSurrogate(const char* text, size_t length) {
  const char* end = text + length;
  for (const char* at = text; at < end;) {
    const void* found = std::memchr(at, 0xED, static_cast<size_t>(end - at));
    if (!found) return false;
    at = static_cast<const char*>(found) + 1;
    if (at < end && (static_cast<unsigned char>(*at) & 0xE0) == 0xA0) return true;
  }
  return false;
}

// One member of an open container, waiting on the scratch stack until the
// container closes. Keys, and strings not yet made into values, point into
// the in-place buffer, which outlives the parse; a string becomes a value
// only once, inside the finished container.
struct Member {
  const char* key = nullptr;  // nullptr for list elements
  std::uint32_t keyLength = 0;
  std::uint32_t textLength = 0;
  const char* text = nullptr;  // a string still in the buffer, else see value
  BKValue value;

  // Hands what makes the value to `place`, which builds it where it goes:
  // the text of a string still in the buffer, else the value itself.
  template <class Place>
  void placeValue(Place&& place) {
    if (text) {
      place(std::string_view(text, textLength));
    } else {
      place(std::move(value));
    }
  }
};

// An open container.
struct Frame {
  size_t start;      // first scratch entry of this container
  size_t hashStart;  // first key hash of this map
  bool isMap;
  bool awaitingType;   // the next value is this map's "__type"
  bool suppressed;     // inside a map whose "__type" is not decoded
  bool decodedInside;  // a typed value was decoded below this container
  Tag tag;
};

// What a read works on besides the text.
struct Scratch {
  std::vector<Member> members;
  std::vector<Frame> frames;
  std::vector<std::uint32_t> keyHashes;  // one per key of the open maps

  void clear() {
    members.clear();
    frames.clear();
    keyHashes.clear();
  }
  size_t capacityBytes() const {
    return members.capacity() * sizeof(Member) + frames.capacity() * sizeof(Frame) +
           keyHashes.capacity() * sizeof(std::uint32_t);
  }
};

// The scratch stacks of one thread, kept between reads (its capacity bounded)
// so that reads do not allocate it afresh. A read on a thread whose stack is
// in use gets a stack of its own.
class ScratchLease {
 public:
  ScratchLease() {
    if (!shared_.inUse) {
      shared_.inUse = true;
      stack_ = &shared_.scratch;
    } else {
      stack_ = &own_;
    }
  }
  ~ScratchLease() {
    stack_->clear();
    if (stack_ == &shared_.scratch) {
      if (stack_->capacityBytes() > kKeptBytes) *stack_ = Scratch();
      shared_.inUse = false;
    }
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  Scratch& scratch() { return *stack_; }

 private:
  static constexpr size_t kKeptBytes = 1 << 20;
  struct Shared {
    Scratch scratch;
    bool inUse = false;
  };
  static thread_local Shared shared_;
  Scratch own_;
  Scratch* stack_;
};

thread_local ScratchLease::Shared ScratchLease::shared_;

// Receives the reader's events. Every open container is a frame; its
// members wait on one shared scratch stack (a map's key with its value, a
// list's element without a key) and move into the container, built at its
// exact size, when it closes.
class ValueBuilder {
 public:
  ValueBuilder(int maxDepth, bool decodeTypedValues, bool checkSurrogates, const char* buffer,
               Scratch& scratch)
      : maxDepth_(maxDepth),
        decodeTyped_(decodeTypedValues),
        checkSurrogates_(checkSurrogates),
        buffer_(buffer),
        frames_(scratch.frames),
        scratch_(scratch.members),
        keyHashes_(scratch.keyHashes) {}

  bool Null() { return Add(BKValue()); }
  bool Bool(bool value) { return Add(BKValue(value)); }
  // Numbers arrive as their text (see kReaderFlags).
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    std::optional<NumberFromText> number = ReadNumberText(std::string_view(text, length));
    if (!number) {
      failure_ = Failure::kNumberTooBig;
      failureOffset_ = static_cast<size_t>(text - buffer_);
      return false;
    }
    switch (number->kind) {
      case NumberFromText::Kind::kInt64:
        return Add(BKValue(static_cast<long long>(number->int64)));
      case NumberFromText::Kind::kUInt64:
        return Add(BKValue(static_cast<unsigned long long>(number->uint64)));
      case NumberFromText::Kind::kDouble:
        break;
    }
    return Add(BKValue(number->real));
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (checkSurrogates_ && HasSurrogate(text, length)) {
      failure_ = Failure::kSurrogate;
      return false;
    }
    if (frames_.empty()) return Add(BKValue(std::string_view(text, length)));
    Frame& top = frames_.back();
    if (top.awaitingType) {
      top.tag = BKTypedValueDecoder::tagOfTypeName(std::string_view(text, length));
      top.awaitingType = false;
    }
    Member& member = top.isMap ? scratch_.back() : scratch_.emplace_back();
    member.text = text;
    member.textLength = length;
    return true;
  }

  bool StartObject() { return Enter(true); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (checkSurrogates_ && HasSurrogate(text, length)) {
      failure_ = Failure::kSurrogate;
      return false;
    }
    Member& member = scratch_.emplace_back();
    member.key = text;
    member.keyLength = length;
    keyHashes_.push_back(KeyHash(text, length));
    if (decodeTyped_ && length == 6 && std::memcmp(text, "__type", 6) == 0) {
      frames_.back().awaitingType = true;
    }
    return true;
  }
  bool EndObject(rapidjson::SizeType memberCount) {
    Frame frame = frames_.back();
    frames_.pop_back();
    bool decodedInside = frame.decodedInside;
    BKValue value;
    bool decoded = false;
    // A whole object is built from its finished map: its fields, typed
    // values among them, are decoded first, as the top-down walk does.
    const bool wholeObject = frame.tag == Tag::kObject && !frame.suppressed;
    if (frame.tag != Tag::kNone && !wholeObject) {
      if (decodedInside) {
        // Typed values decoded below a typed map: top-down decoding would
        // have left them alone (or read them as maps).
        needsTopDown_ = true;
      } else if (frame.tag != Tag::kUnknown && !frame.suppressed) {
        // Straight from the members: the map itself is never built.
        try {
          value = DecodeTyped(frame);
          decoded = true;
          decodedInside = true;
        } catch (const std::exception&) {
          needsTopDown_ = true;  // raised again, where it applies, by the top-down walk
        }
      }
    }
    if (!decoded) {
      std::shared_ptr<BKMap> map = BKMap::makeShared(memberCount);
      for (size_t i = frame.start; i < scratch_.size(); ++i) {
        Member& member = scratch_[i];
        std::string_view key(member.key, member.keyLength);
        member.placeValue([&](auto&& made) {
          map->emplaceUnchecked(key, std::forward<decltype(made)>(made));
        });
      }
      if (HasEqualHashes(frame.hashStart)) map->removeDuplicateKeys();
      if (!wholeObject) {
        value = BKValue(std::move(map));
      } else {
        try {
          value = BKTypedValueDecoder::decode(Tag::kObject, *map);
          decodedInside = true;
        } catch (const std::exception&) {
          value = BKValue(std::move(map));
          needsTopDown_ = true;  // raised again, where it applies, by the top-down walk
        }
      }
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
      scratch_[i].placeValue(
          [&](auto&& made) { list->emplace_back(std::forward<decltype(made)>(made)); });
    }
    scratch_.resize(frame.start);
    if (frame.decodedInside && !frames_.empty()) frames_.back().decodedInside = true;
    return Add(BKValue(std::move(list)));
  }

  enum class Failure { kNone, kTooDeep, kNumberTooBig, kSurrogate };
  Failure failure() const { return failure_; }
  // Where a number that is too big starts.
  size_t failureOffset() const { return failureOffset_; }
  bool needsTopDown() const { return needsTopDown_; }
  BKValue takeResult() { return std::move(result_); }

 private:
  // Equal keys have equal hashes, so distinct hashes rule out duplicate
  // keys without comparing the keys themselves. Reads the key eight bytes
  // at a time and never past its end: the byte after it is the terminator
  // the parser has just written, and a load across that store would stall.
  static std::uint32_t KeyHash(const char* text, size_t length) {
    constexpr std::uint64_t kMultiplier = 0xff51afd7ed558ccdULL;
    std::uint64_t hash = length * 0x9e3779b97f4a7c15ULL;
    auto mix = [&hash](std::uint64_t word) {
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 32;
    };
    size_t at = 0;
    for (; at + 8 <= length; at += 8) mix(Load<std::uint64_t>(text + at));
    const size_t rest = length - at;
    if (rest >= 4) {
      mix(Load<std::uint32_t>(text + at) | std::uint64_t{Load<std::uint32_t>(text + length - 4)}
                                               << 32);
    } else if (rest >= 2) {
      mix(Load<std::uint16_t>(text + at) | std::uint64_t{Load<std::uint16_t>(text + length - 2)}
                                               << 16);
    } else if (rest == 1) {
      mix(static_cast<unsigned char>(text[at]));
    }
    return static_cast<std::uint32_t>(hash ^ (hash >> 29));
  }
  template <class Word>
  static Word Load(const char* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }

  bool HasEqualHashes(size_t from) {
    const size_t count = keyHashes_.size() - from;
    if (count < 2) return false;
    const std::uint32_t* hashes = keyHashes_.data() + from;
    if (count <= 8) {
      for (size_t i = 0; i < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
          if (hashes[i] == hashes[j]) return true;
        }
      }
      return false;
    }
    if (count <= 32) {
      // A table at most half full, on the stack. Its entries are the
      // hashes with the low bit set (0 marks a free slot), so two hashes
      // that differ only there count as equal: the caller then compares the
      // keys themselves, which costs time only.
      constexpr size_t kSlots = 64;
      std::uint32_t table[kSlots] = {};
      for (size_t i = 0; i < count; ++i) {
        const std::uint32_t entry = hashes[i] | 1;
        for (size_t slot = (hashes[i] >> 8) % kSlots;; slot = (slot + 1) % kSlots) {
          if (table[slot] == entry) return true;
          if (table[slot] == 0) {
            table[slot] = entry;
            break;
          }
        }
      }
      return false;
    }
    std::vector<std::uint32_t> sorted(hashes, hashes + count);
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
  }

  BKValue DecodeTyped(const Frame& frame) {
    if (frame.tag == Tag::kDate) {
      // Read straight from the buffer: no string is made for the text.
      if (const Member* iso = FindLastMember(frame, "iso"); iso && iso->text) {
        return BKTypedValueDecoder::dateFromIso(std::string_view(iso->text, iso->textLength));
      }
    }
    if (frame.tag == Tag::kFile) {
      // The name and URL are copied once, from the buffer into the file.
      return BKTypedValueDecoder::fileFromNameAndUrl(LastStringMember(frame, "name"),
                                                     LastStringMember(frame, "url"));
    }
    return BKTypedValueDecoder::decode(
        frame.tag, [this, &frame](std::string_view key) { return FindLast(frame, key); });
  }

  // The text of the last member under key when it is a string.
  std::optional<std::string> LastStringMember(const Frame& frame, std::string_view key) {
    const Member* member = FindLastMember(frame, key);
    if (!member) return std::nullopt;
    if (member->text) return std::string(member->text, member->textLength);
    if (const std::string* text = member->value.getIf<std::string>()) return *text;
    return std::nullopt;
  }

  Member* FindLastMember(const Frame& frame, std::string_view key) {
    for (size_t i = scratch_.size(); i-- > frame.start;) {
      Member& member = scratch_[i];
      if (std::string_view(member.key, member.keyLength) == key) return &member;
    }
    return nullptr;
  }

  // The value of the last member under key of the map that `frame` holds;
  // one pass over its members (a typed map asks for two keys at most).
  const BKValue* FindLast(const Frame& frame, std::string_view key) {
    Member* member = FindLastMember(frame, key);
    if (!member) return nullptr;
    if (member->text) {
      member->value = BKValue(std::string_view(member->text, member->textLength));
      member->text = nullptr;
    }
    return &member->value;
  }

  bool Enter(bool isMap) {
    if (static_cast<int>(frames_.size()) >= maxDepth_) {
      failure_ = Failure::kTooDeep;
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
      scratch_.back().value = std::move(value);
    } else {
      scratch_.emplace_back().value = std::move(value);
    }
    return true;
  }

  const int maxDepth_;
  const bool decodeTyped_;
  const bool checkSurrogates_;  // the text may hold a lone surrogate escape
  const char* const buffer_;
  Failure failure_ = Failure::kNone;
  size_t failureOffset_ = 0;
  bool needsTopDown_ = false;
  std::vector<Frame>& frames_;
  std::vector<Member>& scratch_;
  std::vector<std::uint32_t>& keyHashes_;
  BKValue result_;
};

constexpr size_t kKeptBufferBytes = 4 << 20;
constexpr size_t kSimdPadding = 16;

// Numbers come as their text and are converted by ReadNumberText: the
// parser's own conversion is not correctly rounded.
constexpr unsigned kReaderFlags = rapidjson::kParseInsituFlag |
                                  rapidjson::kParseNumbersAsStringsFlag |
                                  rapidjson::kParseStopWhenDoneFlag;

std::string Trace(rapidjson::ParseErrorCode code, size_t offset) {
  return StringPrintf("%s (at offset %zu)", rapidjson::GetParseError_En(code), offset);
}

}  // namespace

size_t BKJSONReader::firstInvalidUTF8(std::string_view text) { return FirstInvalidUTF8(text); }

BKJSONReader::Result BKJSONReader::read(std::string_view text, int maxDepth,
                                        bool decodeTypedValues) {
  Result result;
  // Parsed in place: strings are unescaped inside a copy of the text, made
  // while its UTF-8 is checked. The copy ends in the terminating zero that
  // the reader expects, padded with zeros so that the SIMD scans' 16-byte
  // loads stay inside it. Each thread keeps its copy buffer between reads
  // (up to kKeptBufferBytes) so that a large reply does not map and fault
  // in fresh pages every time.
  thread_local std::string buffer;
  struct Trim {
    ~Trim() {
      if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
    }
  } trim;
  buffer.resize(text.size() + kSimdPadding);
  size_t invalid = FirstInvalidUTF8(text, buffer.data());
  if (invalid != std::string_view::npos) {
    result.errorTrace = Trace(rapidjson::kParseErrorStringInvalidEncoding, invalid);
    return result;
  }
  std::memset(buffer.data() + text.size(), 0, kSimdPadding);
  rapidjson::InsituStringStream stream(buffer.data());
  ScratchLease scratch;
  ValueBuilder builder(maxDepth, decodeTypedValues, MayHoldSurrogateEscape(text), buffer.data(),
                       scratch.scratch());
  rapidjson::Reader reader;
  rapidjson::ParseResult parsed = reader.Parse<kReaderFlags>(stream, builder);
  if (!parsed) {
    switch (builder.failure()) {
      case ValueBuilder::Failure::kTooDeep:
        result.errorTrace = StringPrintf("Nesting deeper than %d levels (at offset %zu)", maxDepth,
                                         parsed.Offset());
        break;
      case ValueBuilder::Failure::kNumberTooBig:
        result.errorTrace = Trace(rapidjson::kParseErrorNumberTooBig, builder.failureOffset());
        break;
      case ValueBuilder::Failure::kSurrogate:
        result.errorTrace =
            Trace(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, parsed.Offset());
        break;
      case ValueBuilder::Failure::kNone:
        result.errorTrace = Trace(parsed.Code(), parsed.Offset());
        break;
    }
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
