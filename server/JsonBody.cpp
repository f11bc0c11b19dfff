/*
 * Turns a request body into a JSON map in two passes. Depth scans the raw text and counts brackets
 * that sit outside string literals. Only text whose deepest nesting is at most kMaxDepth reaches
 * nlohmann's parser. The parser runs without exceptions, and every failure becomes a CommandError.
 */
#include "server/JsonBody.hpp"

#include "server/ServerError.hpp"

namespace humvolt::bkserver {

int JsonBody::Depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        // A backslash inside a string skips the next character, so an escaped quote does not end
        // the string and brackets after it are still skipped.
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      // A stray closing bracket can drive depth below zero, but deepest keeps its peak, and the
      // parser rejects such text afterwards.
      --depth;
    }
  }
  return deepest;
}

nlohmann::json JsonBody::Parse(std::string_view text) {
  if (Depth(text) > kMaxDepth) {
    throw CommandError(kInvalidJSON, "JSON nested deeper than " + std::to_string(kMaxDepth));
  }
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) throw CommandError(kInvalidJSON, "the body is not valid UTF-8 JSON");
  if (!value.is_object()) throw CommandError(kInvalidJSON, "the body must be a JSON map");
  return value;
}

}  // namespace humvolt::bkserver
