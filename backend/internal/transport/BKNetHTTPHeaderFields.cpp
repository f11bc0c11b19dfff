/*
 * Keeps an HTTP message's header fields as an ordered list of name and value pairs, looked up by a
 * case-insensitive name match. Every lookup, replacement, fold and removal goes through a linear
 * scan with NamesEqual, so the first field whose name matches is the one read or changed.
 */
#include "backend/internal/transport/BKNetHTTPHeaderFields.hpp"

#include <algorithm>

namespace humvolt {

BKNetHTTPHeaderFields::BKNetHTTPHeaderFields(std::initializer_list<Field> fields) {
  // Goes through set(), so a name given twice under any spelling keeps its first position and
  // spelling and the later value: {"Accept","a"},{"accept","b"} holds one field "Accept: b".
  for (const Field& field : fields) set(field.first, field.second);
}

bool BKNetHTTPHeaderFields::NamesEqual(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Only ASCII A to Z are folded; other bytes, including non-ASCII ones, must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::string_view BKNetHTTPHeaderFields::TrimWhitespace(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

const BKNetHTTPHeaderFields::Field* BKNetHTTPHeaderFields::find(std::string_view name) const {
  for (const Field& field : fields_) {
    if (NamesEqual(field.first, name)) return &field;
  }
  return nullptr;
}

BKNetHTTPHeaderFields::Field* BKNetHTTPHeaderFields::find(std::string_view name) {
  for (Field& field : fields_) {
    if (NamesEqual(field.first, name)) return &field;
  }
  return nullptr;
}

std::optional<std::string> BKNetHTTPHeaderFields::value(std::string_view name) const {
  const Field* field = find(name);
  if (!field) return std::nullopt;
  return field->second;
}

void BKNetHTTPHeaderFields::set(std::string_view name, std::string value) {
  if (Field* field = find(name)) {
    field->second = std::move(value);
  } else {
    fields_.emplace_back(std::string(name), std::move(value));
  }
}

void BKNetHTTPHeaderFields::add(std::string_view name, std::string_view value) {
  if (Field* field = find(name)) {
    // "Accept: a" plus add("accept","b") gives "Accept: a, b"; the stored spelling is kept.
    field->second.append(", ").append(value);
  } else {
    fields_.emplace_back(std::string(name), std::string(value));
  }
}

bool BKNetHTTPHeaderFields::remove(std::string_view name) {
  // Only the first match is erased, which is the only one set() and add() ever create.
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const Field& field) { return NamesEqual(field.first, name); });
  if (it == fields_.end()) return false;
  fields_.erase(it);
  return true;
}

}  // namespace humvolt
