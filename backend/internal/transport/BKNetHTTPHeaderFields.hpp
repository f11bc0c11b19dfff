#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace humvolt {

// The header fields of an HTTP request or response. Names compare without
// regard to case (as HTTP says); each name is held once, with the spelling
// it was first set with, in the order fields were first set.
//
// A plain value; not thread-safe (guarded by whoever owns it).
class BKNetHTTPHeaderFields {
 public:
  using Field = std::pair<std::string, std::string>;

  BKNetHTTPHeaderFields() = default;
  BKNetHTTPHeaderFields(std::initializer_list<Field> fields);

  // The value of `name`, when present.
  std::optional<std::string> value(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // Sets `name` to `value`, replacing a value held under any spelling of it.
  void set(std::string_view name, std::string value);
  // Appends `value` to a field already present, joined by ", " (how HTTP
  // folds repeated fields); sets it otherwise.
  void add(std::string_view name, std::string_view value);
  // Removes `name`; false when it was absent.
  bool remove(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

  static bool NamesEqual(std::string_view a, std::string_view b);
  // `text` without leading and trailing spaces, tabs and line breaks (how
  // HTTP pads names, values and their parameters).
  static std::string_view TrimWhitespace(std::string_view text);

  friend bool operator==(const BKNetHTTPHeaderFields&, const BKNetHTTPHeaderFields&) = default;

 private:
  const Field* find(std::string_view name) const;
  Field* find(std::string_view name);

  std::vector<Field> fields_;
};

}  // namespace humvolt
