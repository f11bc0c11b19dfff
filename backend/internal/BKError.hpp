#pragma once

#include <string>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

// The domain of every backend error.
inline constexpr char kBKErrorDomain[] = "Backend";

// A backend error: a value (never thrown) that a task carries as its failed
// outcome. Backend errors have the domain "Backend", an integer code and user
// information holding "code", "error" (the message) and, for transport
// failures, "temporary". Build them with BKInternalUtils::errorWithCode /
// errorFromResult, which also write the error's log line.
//
// A plain value; copies share nothing mutable as long as nobody changes the
// containers inside userInfo (errors are built once and then only read).
struct BKError {
  std::string domain;
  long code = 0;
  BKMap userInfo;

  // userInfo "error" when it is a string, else "".
  std::string message() const;
  // userInfo "temporary" read as a truth value (false when absent).
  bool isTemporary() const;
};

}  // namespace humvolt
