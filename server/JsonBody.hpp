#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace humvolt::bkserver {

// Parses a request body as a JSON map. Throws CommandError 107 for text
// that is not JSON, not UTF-8, nested deeper than kMaxDepth, or not a map.
// The depth is checked on the raw text before parsing, so a hostile body
// never reaches a recursive walk.
class JsonBody {
 public:
  static constexpr int kMaxDepth = 64;
  static nlohmann::json Parse(std::string_view text);
  // The nesting depth of JSON text (strings skipped).
  static int Depth(std::string_view text);
};

}  // namespace humvolt::bkserver
