#include "tools/bkctl/Deadline.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace humvolt {
namespace {

// How long a cancelled command may take to wind down before bkctl leaves
// anyway: a transfer stops within milliseconds, but a back-off wait between
// tries only ends at its timer, and nothing is left to wait for then.
constexpr double kCancelGraceSeconds = 1;

}  // namespace

std::optional<double> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || std::isnan(value)) return std::nullopt;
  return value;
}

std::string ParseTimeout(const std::string& text, std::optional<double>& seconds) {
  std::optional<double> value = ParseNumber(text);
  if (!value || !(*value > 0) || std::isinf(*value)) {
    return "--timeout must be a positive number of seconds, not \"" + text + "\"";
  }
  seconds = value;
  return {};
}

bool AwaitTask(const BKTaskPtr& task, std::optional<double> seconds) {
  if (!seconds) {
    task->waitUntilFinished();
    return true;
  }
  return task->waitUntilFinishedFor(*seconds);
}

bool AwaitWithin(const BKTaskPtr& task, std::optional<double> timeout,
                 const std::function<void()>& cancel, const std::string& consequence) {
  if (AwaitTask(task, timeout)) return true;
  if (cancel) {
    cancel();
    AwaitTask(task, kCancelGraceSeconds);
  }
  std::cerr << "bkctl: timed out after " << *timeout << " s (--timeout); " << consequence << "\n";
  return false;
}

}  // namespace humvolt
