/*
 * Implements BKNumber's conversions and text, BKValue's construction, equality and identity, and
 * BKMap. BKMap is an insertion-ordered array of key/value entries with an optional open-addressing
 * hash index. The entries live either in storage the map owns (ownsEntries_) or in room just after
 * the map inside its shared_ptr allocation (makeShared). Every path that frees or moves entries
 * checks ownsEntries_ first. Small maps are searched linearly. From kIndexedSize entries on,
 * index_ holds 1-based positions into entries_, with 0 for an empty slot. erase() and
 * removeDuplicateKeys() shift positions, so they rebuild the index.
 */
#include "backend/internal/BKValue.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <random>

namespace humvolt {
namespace {

// NaN gives 0. The literal 9223372036854775807.0 rounds to 2^63, so the >= test catches every
// double beyond the long long range before the cast, which would otherwise be undefined. For
// example, 1e19 gives the max, -1e19 the min, and 2.9 truncates to 2.
long long SaturatingTruncate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<long long>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<long long>::min();
  return static_cast<long long>(value);
}

unsigned long long SaturatingTruncateUnsigned(double value) {
  if (std::isnan(value)) return 0;
  // Negatives go through the signed truncation and then wrap, so -1.5 becomes -1 and then
  // 18446744073709551615. The upper literal rounds to 2^64, so anything at or past it saturates.
  if (value < 0) return static_cast<unsigned long long>(SaturatingTruncate(value));
  if (value >= 18446744073709551615.0) return std::numeric_limits<unsigned long long>::max();
  return static_cast<unsigned long long>(value);
}

// FNV-1a over the key from a per-process random start, so that which keys
// share a slot cannot be known outside the process.
std::uint64_t KeyHash(std::string_view key) {
  // The seed is built once, with thread-safe static initialisation. It combines two 32-bit draws
  // into 64 bits before mixing in the FNV start value.
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32 | device()) ^ 14695981039346656037ULL;
  }();
  std::uint64_t hash = seed;
  for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  // The final shift folds high bits into the low ones, because slots are chosen by masking the low
  // bits of the hash.
  return hash ^ (hash >> 29);
}

// to_chars without a format gives the shortest text that reads back to the same value; 64
// characters is enough for any integer or double.
template <class T>
std::string ShortestText(T value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

// kLong and kLongLong share 'q', and kULong and kULongLong share 'Q', so the code does not tell
// them apart. The 'i' after the switch covers values outside the enum.
char BKNumber::typeCode() const {
  switch (type_) {
    case Type::kBool:
      return 'B';
    case Type::kChar:
      return 'c';
    case Type::kShort:
      return 's';
    case Type::kInt:
      return 'i';
    case Type::kLong:
    case Type::kLongLong:
      return 'q';
    case Type::kUChar:
      return 'C';
    case Type::kUShort:
      return 'S';
    case Type::kUInt:
      return 'I';
    case Type::kULong:
    case Type::kULongLong:
      return 'Q';
    case Type::kFloat:
      return 'f';
    case Type::kDouble:
      return 'd';
  }
  return 'i';
}

bool BKNumber::boolValue() const {
  // NaN compares unequal to 0, so a NaN number reads as true.
  if (isFloatingPoint()) return double_ != 0;
  return int_ != 0;  // the union's integer members share their bits
}

long long BKNumber::longLongValue() const {
  if (isFloatingPoint()) return SaturatingTruncate(double_);
  // Unsigned values above LLONG_MAX wrap to negatives here, for example 2^64-1 becomes -1.
  if (isUnsigned()) return static_cast<long long>(uint_);
  return int_;
}

unsigned long long BKNumber::unsignedLongLongValue() const {
  if (isFloatingPoint()) return SaturatingTruncateUnsigned(double_);
  if (isUnsigned()) return uint_;
  // Negative signed values wrap here, for example -1 becomes 18446744073709551615.
  return static_cast<unsigned long long>(int_);
}

double BKNumber::doubleValue() const {
  if (isFloatingPoint()) return double_;
  // Integers above 2^53 may round to the nearest double.
  if (isUnsigned()) return static_cast<double>(uint_);
  return static_cast<double>(int_);
}

std::string BKNumber::stringValue() const {
  switch (type_) {
    case Type::kFloat:
      // Narrowing back to float gives the float's shortest text: 0.1f prints "0.1", where its
      // widened double would print "0.10000000149011612".
      return ShortestText(static_cast<float>(double_));
    case Type::kDouble:
      return ShortestText(double_);
    default:
      break;
  }
  if (isUnsigned()) return ShortestText(uint_);
  return ShortestText(int_);
}

bool operator==(const BKNumber& a, const BKNumber& b) {
  // If either side is floating point, both compare as doubles. So int 1 equals double 1.0, and NaN
  // equals nothing, not even itself.
  if (a.isFloatingPoint() || b.isFloatingPoint()) return a.doubleValue() == b.doubleValue();
  // Integers compare by sign first and then as unsigned. Int -1 and unsigned 18446744073709551615
  // share bits but differ in sign, so they are unequal; int 5 and unsigned 5 are equal.
  bool aNegative = !a.isUnsigned() && a.int_ < 0;
  bool bNegative = !b.isUnsigned() && b.int_ < 0;
  if (aNegative != bNegative) return false;
  return a.unsignedLongLongValue() == b.unsignedLongLongValue();
}

BKValue BKValue::makeList() { return BKValue(std::make_shared<BKList>()); }

BKValue BKValue::makeList(std::initializer_list<BKValue> items) {
  return BKValue(std::make_shared<BKList>(items));
}

BKValue BKValue::makeList(BKList items) {
  return BKValue(std::make_shared<BKList>(std::move(items)));
}

BKValue BKValue::makeMap() { return BKValue(std::make_shared<BKMap>()); }

BKValue BKValue::makeMap(std::initializer_list<std::pair<std::string, BKValue>> entries) {
  auto map = std::make_shared<BKMap>();
  map->reserve(entries.size());
  // set() collapses repeated keys: the last value is kept at the first key's position.
  for (const auto& entry : entries) map->set(entry.first, entry.second);
  return BKValue(std::move(map));
}

BKValue BKValue::get(std::string_view key) const {
  // Any non-map value yields null for every key.
  if (!isMap()) return BKValue();
  return map()->get(key);
}

// For reference kinds this is the address of the shared payload; for scalar kinds it is null.
const void* BKValue::identity() const {
  switch (kind()) {
    case BKValueKind::kList:
      return list().get();
    case BKValueKind::kMap:
      return map().get();
    case BKValueKind::kObject:
      return object().get();
    case BKValueKind::kFile:
      return file().get();
    case BKValueKind::kGeoPoint:
      return geoPoint().get();
    case BKValueKind::kACL:
      return acl().get();
    case BKValueKind::kRelation:
      return relation().get();
    case BKValueKind::kFieldOperation:
      return fieldOperation().get();
    default:
      return nullptr;
  }
}

BKValue BKValue::shallowCopy() const {
  // Only the list or map container is duplicated; its elements are the same BKValues. Other kinds
  // return this value unchanged.
  if (isList()) return BKValue(std::make_shared<BKList>(*list()));
  if (isMap()) return BKValue(std::make_shared<BKMap>(*map()));
  return *this;
}

const char* BKValue::className() const {
  switch (kind()) {
    case BKValueKind::kNull:
      return "NSNull";
    case BKValueKind::kNumber:
      return "NSNumber";
    case BKValueKind::kString:
      return "NSString";
    case BKValueKind::kDate:
      return "NSDate";
    case BKValueKind::kBytes:
      return "NSData";
    case BKValueKind::kList:
      return "NSArray";
    case BKValueKind::kMap:
      return "NSDictionary";
    case BKValueKind::kObject:
      return "BKObject";
    case BKValueKind::kFile:
      return "BKFile";
    case BKValueKind::kGeoPoint:
      return "BKGeoPoint";
    case BKValueKind::kACL:
      return "BKACL";
    case BKValueKind::kRelation:
      return "BKRelation";
    case BKValueKind::kFieldOperation:
      return "BKFieldOperation";
  }
  // Fallback for a kind outside the enum.
  return "NSObject";
}

bool operator==(const BKValue& a, const BKValue& b) {
  // Values of different kinds are never equal, so number 1 and string "1" differ.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case BKValueKind::kNull:
      return true;
    case BKValueKind::kNumber:
      return a.number() == b.number();
    case BKValueKind::kString:
      return a.string() == b.string();
    case BKValueKind::kDate:
      return a.date() == b.date();
    case BKValueKind::kBytes:
      return a.bytes() == b.bytes();
    case BKValueKind::kList: {
      const BKList& left = *a.list();
      const BKList& right = *b.list();
      if (&left == &right) return true;
      return left == right;
    }
    case BKValueKind::kMap: {
      const BKMap& left = *a.map();
      const BKMap& right = *b.map();
      // Map equality ignores order: same size, and every left key is found on the right with an
      // equal value. Reaching the default branch means two reference kinds, which are equal only
      // when they share one payload.
      if (&left == &right) return true;
      if (left.size() != right.size()) return false;
      for (const auto& [key, value] : left) {
        const BKValue* other = right.find(key);
        if (!other || !(*other == value)) return false;
      }
      return true;
    }
    default:
      return a.identity() == b.identity();
  }
}

// Repeated keys collapse to their last value through set().
BKMap::BKMap(std::initializer_list<Entry> entries) {
  reserve(entries.size());
  for (const auto& entry : entries) set(entry.first, entry.second);
}

BKMap::BKMap(const BKMap& other) {
  try {
    reserve(other.size_);
    for (const Entry& entry : other) {
      ::new (static_cast<void*>(entries_ + size_)) Entry(entry);
      ++size_;
    }
    // The index can be copied as it is, because the copy keeps every entry at the same position.
    index_ = other.index_;
  } catch (...) {
    Release();
    throw;
  }
}

BKMap::BKMap(BKMap&& other) noexcept { TakeFrom(other); }

BKMap& BKMap::operator=(const BKMap& other) {
  // Copies into a temporary first, so a throwing copy leaves this map unchanged.
  if (this != &other) *this = BKMap(other);
  return *this;
}

BKMap& BKMap::operator=(BKMap&& other) noexcept {
  if (this != &other) {
    Release();
    TakeFrom(other);
  }
  return *this;
}

BKMap::~BKMap() { Release(); }

namespace {

// Allocates what std::allocate_shared asks for (the shared count with the
// map inside) followed by room for a number of entries, and tells where
// that room starts.
template <class T>
struct TrailingEntriesAllocator {
  using value_type = T;

  TrailingEntriesAllocator(size_t entryCount, BKMap::Entry** room)
      : entryCount(entryCount), room(room) {}
  template <class U>
  TrailingEntriesAllocator(const TrailingEntriesAllocator<U>& other)  // NOLINT
      : entryCount(other.entryCount), room(other.room) {}

  // Rounds the bytes of n objects (the shared count holding the map) up to the entry alignment, so
  // the entries that follow are aligned. For example, 100 bytes with 8-byte alignment gives 104.
  static constexpr size_t HeadBytes(size_t n) {
    constexpr size_t kAlign = alignof(BKMap::Entry);
    return (n * sizeof(T) + kAlign - 1) / kAlign * kAlign;
  }
  // A single block holds the head and entryCount entries, so deallocate frees both with one
  // delete.
  T* allocate(size_t n) {
    char* block =
        static_cast<char*>(::operator new(HeadBytes(n) + entryCount * sizeof(BKMap::Entry)));
    *room = reinterpret_cast<BKMap::Entry*>(block + HeadBytes(n));
    return reinterpret_cast<T*>(block);
  }
  void deallocate(T* block, size_t) { ::operator delete(block); }
  template <class U>
  bool operator==(const TrailingEntriesAllocator<U>& other) const {
    return entryCount == other.entryCount;
  }

  size_t entryCount;
  BKMap::Entry** room;  // written by allocate, before the map is constructed
};

}  // namespace

std::shared_ptr<BKMap> BKMap::makeShared(size_t capacity) {
  // With no capacity there is no trailing room, so a plain make_shared is enough.
  if (capacity == 0) return std::make_shared<BKMap>();
  Entry* room = nullptr;
  return std::allocate_shared<BKMap>(TrailingEntriesAllocator<BKMap>(capacity, &room),
                                     TrailingStorage(&room, capacity));
}

void BKMap::Reallocate(size_t capacity) {
  // Entries keep their positions, so index_ stays valid. Old trailing room is not freed here,
  // because it belongs to the shared allocation.
  auto* fresh = static_cast<Entry*>(::operator new(capacity * sizeof(Entry)));
  for (size_t i = 0; i < size_; ++i) {
    ::new (static_cast<void*>(fresh + i)) Entry(std::move(entries_[i]));
    entries_[i].~Entry();
  }
  if (ownsEntries_) ::operator delete(entries_);
  entries_ = fresh;
  capacity_ = capacity;
  ownsEntries_ = true;
}

void BKMap::Release() noexcept {
  // Leaves an empty map with no storage; trailing room is only destroyed, never deleted.
  std::destroy_n(entries_, size_);
  if (ownsEntries_) ::operator delete(entries_);
  entries_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  ownsEntries_ = false;
  index_.clear();
}

void BKMap::TakeFrom(BKMap& other) noexcept {
  // Owned storage can simply be stolen, pointers and index alike.
  if (other.ownsEntries_) {
    entries_ = std::exchange(other.entries_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    ownsEntries_ = std::exchange(other.ownsEntries_, false);
    index_ = std::move(other.index_);
    other.index_.clear();
    return;
  }
  // The other map's room ends with the other map's allocation: its entries
  // move one by one into room of this map's own. Out of memory here ends
  // the program, as it would for any move that must allocate.
  if (other.size_ > 0) {
    reserve(other.size_);
    for (size_t i = 0; i < other.size_; ++i) {
      ::new (static_cast<void*>(entries_ + i)) Entry(std::move(other.entries_[i]));
    }
    size_ = other.size_;
  }
  // Positions are unchanged, so the index moves with the entries; other.Release() then destroys
  // the moved-from entries.
  index_ = std::move(other.index_);
  other.Release();
}

size_t BKMap::FindPosition(std::string_view key) const {
  // Not found is reported as size_, in both the linear and the indexed search.
  if (index_.empty()) {
    for (size_t i = 0; i < size_; ++i) {
      if (entries_[i].first == key) return i;
    }
    return size_;
  }
  const size_t mask = index_.size() - 1;
  // Linear probing always reaches an empty slot, because the table is kept at most half full; a 0
  // there means the key is absent.
  for (size_t slot = KeyHash(key) & mask;; slot = (slot + 1) & mask) {
    std::uint32_t position = index_[slot];
    if (position == 0) return size_;
    if (entries_[position - 1].first == key) return position - 1;
  }
}

void BKMap::IndexLastEntry() {
  // The table must stay at most half full, so a full enough table is rebuilt; with no index at
  // all, the rebuild checks the threshold again. For example, 64 slots with 33 entries fails the
  // test (64 < 66) and rebuilds to 256 slots.
  if (index_.size() < 2 * size_) {
    RebuildIndex();
    return;
  }
  const size_t mask = index_.size() - 1;
  size_t slot = KeyHash(entries_[size_ - 1].first) & mask;
  while (index_[slot] != 0) slot = (slot + 1) & mask;
  // Stores size_, which is the new entry's 1-based position.
  index_[slot] = static_cast<std::uint32_t>(size_);
}

void BKMap::RebuildIndex() {
  // Below kIndexedSize the index and its memory are dropped, and lookups go back to the linear
  // scan.
  if (size_ < kIndexedSize) {
    index_.clear();
    index_.shrink_to_fit();
    return;
  }
  // At least 64 slots and a power of two, so the mask works; four slots per entry leaves room for
  // growth before the half-full limit.
  size_t slots = 64;
  while (slots < 4 * size_) slots *= 2;
  index_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (size_t i = 0; i < size_; ++i) {
    size_t slot = KeyHash(entries_[i].first) & mask;
    while (index_[slot] != 0) slot = (slot + 1) & mask;
    index_[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

const BKValue* BKMap::find(std::string_view key) const {
  size_t position = FindPosition(key);
  return position < size_ ? &entries_[position].second : nullptr;
}

BKValue* BKMap::find(std::string_view key) {
  size_t position = FindPosition(key);
  return position < size_ ? &entries_[position].second : nullptr;
}

BKValue BKMap::get(std::string_view key) const {
  const BKValue* value = find(key);
  return value ? *value : BKValue();
}

void BKMap::set(std::string key, BKValue value) {
  // An existing key is overwritten in place and keeps its position.
  if (BKValue* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  appendUnchecked(std::move(key), std::move(value));
}

BKValue& BKMap::operator[](std::string_view key) {
  if (BKValue* existing = find(key)) return *existing;
  // A missing key is appended with a null value; the returned reference lasts only until an
  // insertion reallocates the entries.
  appendUnchecked(std::string(key), BKValue());
  return entries_[size_ - 1].second;
}

bool BKMap::erase(std::string_view key) {
  size_t position = FindPosition(key);
  if (position == size_) return false;
  // Later entries shift down one step to keep insertion order, and the vacated last slot is
  // destroyed. Positions change, so any index is rebuilt, which may drop it below the threshold.
  std::move(entries_ + position + 1, entries_ + size_, entries_ + position);
  entries_[--size_].~Entry();
  if (!index_.empty()) RebuildIndex();
  return true;
}

void BKMap::clear() {
  // Keeps the allocated storage for reuse; only the entries and the index go.
  std::destroy_n(entries_, size_);
  size_ = 0;
  index_.clear();
}

std::vector<std::string> BKMap::keys() const {
  std::vector<std::string> keys;
  keys.reserve(size_);
  for (const auto& entry : *this) keys.push_back(entry.first);
  return keys;
}

// The pointers point into entries_ and stay valid only until the map changes.
std::vector<const BKMap::Entry*> BKMap::sortedEntries() const {
  std::vector<const Entry*> sorted;
  sorted.reserve(size_);
  for (const auto& entry : *this) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(),
            [](const Entry* a, const Entry* b) { return a->first < b->first; });
  return sorted;
}

void BKMap::removeDuplicateKeys() {
  if (size_ < 2) return;
  // Keep the last entry of each key, in the order of the kept entries.
  std::vector<size_t> order(size_);
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return entries_[a].first < entries_[b].first; });
  std::vector<bool> superseded(size_, false);
  bool any = false;
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    if (entries_[order[i]].first == entries_[order[i + 1]].first) {
      superseded[order[i]] = true;  // the stable sort puts the later entry after it
      any = true;
    }
  }
  // With no duplicates, entries and index are left untouched.
  if (!any) return;
  size_t kept = 0;
  for (size_t i = 0; i < size_; ++i) {
    if (superseded[i]) continue;
    if (kept != i) entries_[kept] = std::move(entries_[i]);
    ++kept;
  }
  std::destroy(entries_ + kept, entries_ + size_);
  size_ = kept;
  // Compaction shifted positions, so the index is rebuilt.
  RebuildIndex();
}

}  // namespace humvolt
