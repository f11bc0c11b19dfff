#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace humvolt {

class BKObject;
class BKFile;
class BKGeoPoint;
class BKACL;
class BKRelation;
class BKFieldOperation;
class BKValue;
class BKMap;

// A list value. Held through std::shared_ptr<BKList>: the pointee's address is
// the list's identity, and every holder of the pointer sees changes made in place.
using BKList = std::vector<BKValue>;

// A point in time in milliseconds since the Unix epoch, the resolution that
// the wire's precise format carries. Its range covers every date that the
// wire formats can spell (years 0000 to 9999) many times over; the date
// texts of BKInternalUtils refuse what lies outside those years.
// A system_clock::time_point converts with std::chrono::floor<BKDate::duration>.
using BKDate = std::chrono::sys_time<std::chrono::milliseconds>;

// Raw bytes. Values hold them immutably and share them on copy.
using BKBytes = std::vector<std::uint8_t>;

// A number that remembers the C type it was made from, so that arithmetic
// (addNumber) keeps that type with its wrap-around, booleans print as true/false
// in JSON and as 1/0 in cache keys, and floats stay floats.
//
// A plain value; copy freely.
class BKNumber {
 public:
  enum class Type : std::uint8_t {
    kBool,
    kChar,  // signed char
    kShort,
    kInt,
    kLong,
    kLongLong,
    kUChar,
    kUShort,
    kUInt,
    kULong,
    kULongLong,
    kFloat,
    kDouble,
  };

  constexpr BKNumber() : type_(Type::kInt), int_(0) {}

  // One constructor for every arithmetic C type; the type picks the kind.
  // A plain char counts as a signed char whatever the platform's char is.
  template <class T>
  requires std::is_arithmetic_v<T>
  constexpr BKNumber(T value) {  // NOLINT(google-explicit-constructor)
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      type_ = Type::kBool;
      int_ = value ? 1 : 0;
    } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, signed char>) {
      type_ = Type::kChar;
      int_ = static_cast<signed char>(value);
    } else if constexpr (std::is_same_v<U, short>) {
      type_ = Type::kShort;
      int_ = value;
    } else if constexpr (std::is_same_v<U, int>) {
      type_ = Type::kInt;
      int_ = value;
    } else if constexpr (std::is_same_v<U, long>) {
      type_ = Type::kLong;
      int_ = value;
    } else if constexpr (std::is_same_v<U, long long>) {
      type_ = Type::kLongLong;
      int_ = value;
    } else if constexpr (std::is_same_v<U, unsigned char>) {
      type_ = Type::kUChar;
      uint_ = value;
    } else if constexpr (std::is_same_v<U, unsigned short>) {
      type_ = Type::kUShort;
      uint_ = value;
    } else if constexpr (std::is_same_v<U, unsigned int>) {
      type_ = Type::kUInt;
      uint_ = value;
    } else if constexpr (std::is_same_v<U, unsigned long>) {
      type_ = Type::kULong;
      uint_ = value;
    } else if constexpr (std::is_same_v<U, unsigned long long>) {
      type_ = Type::kULongLong;
      uint_ = value;
    } else if constexpr (std::is_same_v<U, float>) {
      type_ = Type::kFloat;
      double_ = value;
    } else if constexpr (std::is_same_v<U, double> || std::is_same_v<U, long double>) {
      type_ = Type::kDouble;
      double_ = static_cast<double>(value);
    } else {
      static_assert(sizeof(U) == 0, "character types other than char have no number kind");
    }
  }

  Type type() const { return type_; }
  // The C type code: 'B' 'c' 's' 'i' 'q' 'C' 'S' 'I' 'Q' 'f' 'd' (long and
  // long long are both 64-bit, so both read 'q'; their unsigned forms 'Q').
  char typeCode() const;

  bool isBool() const { return type_ == Type::kBool; }
  bool isFloatingPoint() const { return type_ == Type::kFloat || type_ == Type::kDouble; }
  bool isUnsigned() const { return type_ >= Type::kUChar && type_ <= Type::kULongLong; }

  // Conversions follow C: floating values truncate toward zero (saturating at
  // the target's range, NaN reads 0), integers wrap to the target width.
  bool boolValue() const;
  int intValue() const { return static_cast<int>(longLongValue()); }
  long longValue() const { return static_cast<long>(longLongValue()); }
  long long longLongValue() const;
  unsigned long long unsignedLongLongValue() const;
  float floatValue() const { return static_cast<float>(doubleValue()); }
  double doubleValue() const;

  // The number's text: integers in decimal, booleans as 1 and 0, floating
  // values in their shortest round-trip form (floats as floats).
  std::string stringValue() const;

  // Equal when the values are equal, whatever the types (1 == 1.0 == true).
  friend bool operator==(const BKNumber& a, const BKNumber& b);

 private:
  Type type_;
  union {
    std::int64_t int_;    // signed kinds and kBool
    std::uint64_t uint_;  // unsigned kinds
    double double_;       // kFloat (holding a float's value) and kDouble
  };
};

enum class BKValueKind : std::uint8_t {
  kNull,
  kNumber,  // booleans included
  kString,
  kDate,
  kBytes,
  kList,
  kMap,
  kObject,
  kFile,
  kGeoPoint,
  kACL,
  kRelation,
  kFieldOperation,
};

// Every value of the backend client: the plain JSON kinds (null, number,
// string, list, map), dates and bytes, and references to the typed values.
//
// Lists, maps and the typed values are held by reference (shared_ptr): copying
// a BKValue copies the reference, not the container, so a caller that changes
// a list in place changes it for every holder, and identity() tells two
// containers apart. Strings, numbers and dates are held by value; bytes are
// shared and never changed. A typed reference is never null: constructing a
// value from an empty pointer gives the null value.
//
// Not thread-safe: a value and the containers it reaches are guarded by
// whoever owns them (an object's lock, a command's single thread).
class BKValue {
 public:
  BKValue() noexcept = default;
  BKValue(std::nullptr_t) noexcept {}          // NOLINT(google-explicit-constructor)
  BKValue(BKNumber number) : data_(number) {}  // NOLINT(google-explicit-constructor)
  template <class T>
  requires std::is_arithmetic_v<T> BKValue(T number)
      : data_(BKNumber(number)) {}                       // NOLINT(google-explicit-constructor)
  BKValue(std::string text) : data_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  BKValue(std::string_view text)                         // NOLINT(google-explicit-constructor)
      : data_(std::in_place_type<std::string>, text) {}
  BKValue(const char* text)  // NOLINT(google-explicit-constructor)
      : data_(std::in_place_type<std::string>, text) {}
  BKValue(BKDate date) : data_(date) {}  // NOLINT(google-explicit-constructor)
  BKValue(BKBytes bytes)                 // NOLINT(google-explicit-constructor)
      : data_(std::make_shared<const BKBytes>(std::move(bytes))) {}
  BKValue(std::shared_ptr<BKList> list) { Assign(std::move(list)); }                      // NOLINT
  BKValue(std::shared_ptr<BKMap> map) { Assign(std::move(map)); }                         // NOLINT
  BKValue(std::shared_ptr<BKObject> object) { Assign(std::move(object)); }                // NOLINT
  BKValue(std::shared_ptr<BKFile> file) { Assign(std::move(file)); }                      // NOLINT
  BKValue(std::shared_ptr<BKGeoPoint> point) { Assign(std::move(point)); }                // NOLINT
  BKValue(std::shared_ptr<BKACL> acl) { Assign(std::move(acl)); }                         // NOLINT
  BKValue(std::shared_ptr<BKRelation> relation) { Assign(std::move(relation)); }          // NOLINT
  BKValue(std::shared_ptr<BKFieldOperation> operation) { Assign(std::move(operation)); }  // NOLINT

  // New containers (each call makes a new identity).
  static BKValue makeList();
  static BKValue makeList(std::initializer_list<BKValue> items);
  static BKValue makeList(BKList items);
  static BKValue makeMap();
  static BKValue makeMap(std::initializer_list<std::pair<std::string, BKValue>> entries);

  BKValueKind kind() const { return static_cast<BKValueKind>(data_.index()); }
  bool isNull() const { return kind() == BKValueKind::kNull; }
  bool isNumber() const { return kind() == BKValueKind::kNumber; }
  bool isBool() const { return isNumber() && number().isBool(); }
  bool isString() const { return kind() == BKValueKind::kString; }
  bool isDate() const { return kind() == BKValueKind::kDate; }
  bool isBytes() const { return kind() == BKValueKind::kBytes; }
  bool isList() const { return kind() == BKValueKind::kList; }
  bool isMap() const { return kind() == BKValueKind::kMap; }
  bool isObject() const { return kind() == BKValueKind::kObject; }
  bool isFile() const { return kind() == BKValueKind::kFile; }
  bool isGeoPoint() const { return kind() == BKValueKind::kGeoPoint; }
  bool isACL() const { return kind() == BKValueKind::kACL; }
  bool isRelation() const { return kind() == BKValueKind::kRelation; }
  bool isFieldOperation() const { return kind() == BKValueKind::kFieldOperation; }

  // Typed access. Asking for the wrong kind throws std::bad_variant_access;
  // test the kind first, or use getIf.
  const BKNumber& number() const { return std::get<BKNumber>(data_); }
  const std::string& string() const { return std::get<std::string>(data_); }
  BKDate date() const { return std::get<BKDate>(data_); }
  const BKBytes& bytes() const { return *std::get<std::shared_ptr<const BKBytes>>(data_); }
  const std::shared_ptr<BKList>& list() const { return std::get<std::shared_ptr<BKList>>(data_); }
  const std::shared_ptr<BKMap>& map() const { return std::get<std::shared_ptr<BKMap>>(data_); }
  const std::shared_ptr<BKObject>& object() const {
    return std::get<std::shared_ptr<BKObject>>(data_);
  }
  const std::shared_ptr<BKFile>& file() const { return std::get<std::shared_ptr<BKFile>>(data_); }
  const std::shared_ptr<BKGeoPoint>& geoPoint() const {
    return std::get<std::shared_ptr<BKGeoPoint>>(data_);
  }
  const std::shared_ptr<BKACL>& acl() const { return std::get<std::shared_ptr<BKACL>>(data_); }
  const std::shared_ptr<BKRelation>& relation() const {
    return std::get<std::shared_ptr<BKRelation>>(data_);
  }
  const std::shared_ptr<BKFieldOperation>& fieldOperation() const {
    return std::get<std::shared_ptr<BKFieldOperation>>(data_);
  }

  // Pointer to the held alternative, or nullptr for another kind. T is one of
  // BKNumber, std::string, BKDate or a held shared_ptr type.
  template <class T>
  const T* getIf() const {
    return std::get_if<T>(&data_);
  }

  // Map lookup shorthand: the value under key when this is a map holding it,
  // else null.
  BKValue get(std::string_view key) const;

  // The container or typed value's identity (its address); nullptr for the
  // kinds held by value (null, number, string, date, bytes).
  const void* identity() const;

  // A list or map becomes a new container holding the same elements (shallow,
  // as a mutable copy); every other kind is returned as it is.
  BKValue shallowCopy() const;

  // The kind's class name as messages show it: "NSNull", "NSNumber",
  // "NSString", "NSDate", "NSData", "NSArray", "NSDictionary", "BKObject",
  // "BKFile", "BKGeoPoint", "BKACL", "BKRelation", "BKFieldOperation".
  const char* className() const;

  // Deep equality for the plain kinds (lists element by element, maps key by
  // key whatever their order, numbers by value); typed values by identity.
  friend bool operator==(const BKValue& a, const BKValue& b);

 private:
  template <class T>
  void Assign(std::shared_ptr<T> pointer) {
    if (pointer) data_ = std::move(pointer);
  }

  // Order matches BKValueKind.
  std::variant<std::monostate, BKNumber, std::string, BKDate, std::shared_ptr<const BKBytes>,
               std::shared_ptr<BKList>, std::shared_ptr<BKMap>, std::shared_ptr<BKObject>,
               std::shared_ptr<BKFile>, std::shared_ptr<BKGeoPoint>, std::shared_ptr<BKACL>,
               std::shared_ptr<BKRelation>, std::shared_ptr<BKFieldOperation>>
      data_;
};

// A map value: string keys in insertion order (so JSON text written from it
// keeps the order it was built in; cache keys sort the keys themselves).
// Setting an existing key replaces its value in place. Held through
// std::shared_ptr<BKMap> for reference identity, like BKList.
//
// Lookups take constant time whatever the size: a map of more than a few
// entries keeps a hash index of its keys (seeded per process, so a peer
// cannot choose keys that collide), so building or reading a map of n keys
// is never quadratic.
class BKMap {
 public:
  using Entry = std::pair<std::string, BKValue>;
  using iterator = Entry*;
  using const_iterator = const Entry*;

  BKMap() = default;
  BKMap(std::initializer_list<Entry> entries);
  BKMap(const BKMap& other);
  BKMap(BKMap&& other) noexcept;
  BKMap& operator=(const BKMap& other);
  BKMap& operator=(BKMap&& other) noexcept;
  ~BKMap();

  // A new empty map with room for `capacity` entries, allocated once
  // together with the map and its shared count: a builder that knows its
  // size (the JSON reader) makes one allocation per map instead of two.
  // The map grows past that room like any other.
  static std::shared_ptr<BKMap> makeShared(size_t capacity);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void reserve(size_t count) {
    if (count > capacity_) Reallocate(count);
  }
  void clear();

  const BKValue* find(std::string_view key) const;
  BKValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value under key, null when absent.
  BKValue get(std::string_view key) const;

  void set(std::string key, BKValue value);
  // The value under key, inserting null first when absent.
  BKValue& operator[](std::string_view key);
  // Removes the key; false when it was absent.
  bool erase(std::string_view key);

  std::vector<std::string> keys() const;
  // The entries in ascending byte order of their keys.
  std::vector<const Entry*> sortedEntries() const;

  iterator begin() { return entries_; }
  iterator end() { return entries_ + size_; }
  const_iterator begin() const { return entries_; }
  const_iterator end() const { return entries_ + size_; }

  // For builders that know their keys are distinct (the JSON reader checks
  // once per map instead of once per key).
  void appendUnchecked(std::string key, BKValue value) {
    emplaceUnchecked(std::move(key), std::move(value));
  }
  // The same with the key and the value made in place: the key from what
  // makes a std::string, the value from what makes a BKValue.
  template <class Key, class... ValueArgs>
  void emplaceUnchecked(Key&& key, ValueArgs&&... valueArgs) {
    if (size_ == capacity_) Reallocate(capacity_ < 4 ? 4 : 2 * capacity_);
    ::new (static_cast<void*>(entries_ + size_))
        Entry(std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
              std::forward_as_tuple(std::forward<ValueArgs>(valueArgs)...));
    ++size_;
    if (size_ >= kIndexedSize) IndexLastEntry();
  }
  // Keeps the last entry of every key that occurs more than once.
  void removeDuplicateKeys();

  // Lets makeShared construct a map over the room it allocated; only BKMap
  // can make one.
  class TrailingStorage {
    friend class BKMap;
    TrailingStorage(Entry* const* storage, size_t capacity)
        : storage(storage), capacity(capacity) {}
    Entry* const* storage;  // set by the allocation, read by the constructor
    size_t capacity;
  };
  explicit BKMap(TrailingStorage room) noexcept
      : entries_(*room.storage), capacity_(room.capacity) {}

 private:
  // Maps smaller than this are searched entry by entry, which is faster for
  // them than hashing; from this size on the index is kept.
  static constexpr size_t kIndexedSize = 16;

  size_t FindPosition(std::string_view key) const;  // size_ when absent
  void IndexLastEntry();
  void RebuildIndex();
  // Moves the entries to new heap room for `capacity` entries.
  void Reallocate(size_t capacity);
  // Destroys the entries and gives back heap room; the map is then empty
  // with no room.
  void Release() noexcept;
  // Takes the other map's entries (its room too when that is on the heap).
  void TakeFrom(BKMap& other) noexcept;

  // The entries live either on the heap (ownsEntries_) or in the room that
  // makeShared allocated after the map, which lives as long as the map.
  Entry* entries_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool ownsEntries_ = false;
  // Open addressing over entry positions + 1 (0 is a free slot); its size is
  // a power of two at least twice the entry count. Empty for small maps.
  std::vector<std::uint32_t> index_;
};

}  // namespace humvolt
