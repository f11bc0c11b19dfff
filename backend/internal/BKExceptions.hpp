#pragma once

#include <stdexcept>
#include <string>

namespace humvolt {

// The two kinds of exception that the backend client raises, only for misuse
// of its interfaces; failures of backend operations are BKError values
// instead. what() is the fixed message of the misuse, exactly.

// A broken internal rule or a failed assertion (e.g. completing a task twice).
class BKInternalInconsistencyException : public std::logic_error {
 public:
  explicit BKInternalInconsistencyException(const std::string& message)
      : std::logic_error(message) {}
};

// An argument that the called operation does not accept.
class BKInvalidArgumentException : public std::invalid_argument {
 public:
  explicit BKInvalidArgumentException(const std::string& message)
      : std::invalid_argument(message) {}
};

}  // namespace humvolt
