/*
 * Checks class and key names against one pattern and length limit. Check failures throw
 * CommandError with the rejected name quoted in a shortened, printable form.
 */
#include "server/Names.hpp"

#include <string>

#include "server/ServerError.hpp"

namespace humvolt::bkserver {

namespace {
constexpr size_t kMaxNameLength = 128;

std::string Printable(std::string_view name) {
  std::string out;
  // Messages quote at most 64 bytes of a name, and every byte outside printable ASCII is shown as
  // '?'.
  for (unsigned char c : name.substr(0, 64)) {
    out.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
  }
  return out;
}
}  // namespace

bool Names::IsValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // A name must start with a letter, so "2abc" and "_x" fail even though later characters may be
  // digits or '_'.
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

bool Names::IsReservedKey(std::string_view key) {
  // CheckKeyName accepts these names, since they match the pattern; callers ask IsReservedKey
  // separately.
  return key == "objectId" || key == "createdAt" || key == "updatedAt" || key == "className";
}

void Names::CheckClassName(std::string_view name) {
  if (!IsValidName(name)) {
    throw CommandError(kInvalidClassName, "invalid class name: " + Printable(name));
  }
}

void Names::CheckKeyName(std::string_view key) {
  if (!IsValidName(key)) throw CommandError(kInvalidKeyName, "invalid key name: " + Printable(key));
}

}  // namespace humvolt::bkserver
