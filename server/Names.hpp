#pragma once

#include <string_view>

namespace humvolt::bkserver {

// The rules for class and key names: ^[A-Za-z][A-Za-z0-9_]*$, at most 128
// characters, and not one of the names the server keeps for itself.
class Names {
 public:
  static bool IsValidName(std::string_view name);
  // Keys the server fills in itself; a client may not set them as fields.
  static bool IsReservedKey(std::string_view key);
  // Throws CommandError 103 / 105 with the name in the message.
  static void CheckClassName(std::string_view name);
  static void CheckKeyName(std::string_view key);
};

}  // namespace humvolt::bkserver
