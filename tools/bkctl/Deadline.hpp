#pragma once

#include <functional>
#include <optional>
#include <string>

#include "backend/internal/BKTask.hpp"

namespace humvolt {

// bkctl's --timeout: one overall deadline for the command a verb runs,
// retries and back-off waits included. Shared by every verb that talks to
// the server.

// The number an option's value spells out in full (strtod's forms), or
// nothing: empty text, trailing characters, NaN, or a value out of range.
// Every numeric option of bkctl reads its value with this.
std::optional<double> ParseNumber(const std::string& text);

// Reads the value of --timeout into `seconds`: a positive, finite number.
// "" when it is usable, else what is wrong.
std::string ParseTimeout(const std::string& text, std::optional<double>& seconds);

// Waits until `task` completes or `seconds` (when given) have passed; true
// when it completed.
bool AwaitTask(const BKTaskPtr& task, std::optional<double> seconds);

// Waits for `task` until `timeout` (none: for as long as it takes). When the
// time passes first: calls `cancel` (when given), lets the task wind down
// briefly, prints "bkctl: timed out after S s (--timeout); `consequence`"
// on standard error and returns false.
bool AwaitWithin(const BKTaskPtr& task, std::optional<double> timeout,
                 const std::function<void()>& cancel, const std::string& consequence);

}  // namespace humvolt
