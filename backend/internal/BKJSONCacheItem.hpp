#pragma once

#include <memory>
#include <string>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

// A snapshot of a value as JSON text, with the MD5 digest of that text. The
// object model keeps one per container value it holds and compares a fresh
// snapshot with it to notice changes made to the container in place.
//
// Immutable once made; safe to share between threads. Making one walks the
// value, so the caller must hold whatever guards the value (the object's lock).
class BKJSONCacheItem {
 public:
  // Encodes `object` (unsaved objects and objects allowed) and serialises it.
  // Throws what encoding and serialising throw for a value that has no JSON
  // form.
  explicit BKJSONCacheItem(const BKValue& object);

  static std::shared_ptr<const BKJSONCacheItem> cacheFromObject(const BKValue& object);

  const std::string& json() const { return json_; }
  // 32 lower-case hex digits.
  const std::string& hashValue() const { return hashValue_; }

  // Equal when the two digests are.
  bool isEqualTo(const BKJSONCacheItem& other) const { return hashValue_ == other.hashValue_; }

 private:
  std::string json_;
  std::string hashValue_;
};

}  // namespace humvolt
