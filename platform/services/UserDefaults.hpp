#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace humvolt {

// A stored user-defaults value: text, integer, double or bool.
using DefaultsValue = std::variant<std::string, std::int64_t, double, bool>;

// The per-application persistent key/value store (the user defaults).
//
// The typed reads follow the platform's rules and live here, once, for every
// store: a stored text read as a number is parsed as a number (leading
// blanks skipped, as much of a number as is there, else 0); an absent key
// reads as nothing, 0, 0.0 or NO; a value of another kind reads as the zero
// value, except that numbers convert to each other and to bool (non-zero).
//
// Thread-safe: every method may be called from any thread (the rating prompt
// counts on a background thread). Implementations guard their map with a lock.
class UserDefaults {
 public:
  virtual ~UserDefaults() = default;

  std::optional<DefaultsValue> objectForKey(const std::string& key) const { return load(key); }
  std::optional<std::string> stringForKey(const std::string& key) const;
  float floatForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  std::int64_t integerForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;

  void setObject(const std::string& key, DefaultsValue value) { store(key, std::move(value)); }
  void setBool(const std::string& key, bool value) { store(key, value); }
  void setInteger(const std::string& key, std::int64_t value) { store(key, value); }
  void setDouble(const std::string& key, double value) { store(key, value); }
  void removeObjectForKey(const std::string& key) { store(key, std::nullopt); }

  // Writes every change through to persistent storage. Returns false when the
  // write failed (the in-memory values stay as they are).
  virtual bool synchronize() = 0;

  // The platform's text-to-number rules, shared with every reader of text.
  static double TextDoubleValue(std::string_view text);
  static std::int64_t TextIntegerValue(std::string_view text);
  static bool TextBoolValue(std::string_view text);

 protected:
  virtual std::optional<DefaultsValue> load(const std::string& key) const = 0;
  // nullopt removes the key.
  virtual void store(const std::string& key, std::optional<DefaultsValue> value) = 0;
};

}  // namespace humvolt
