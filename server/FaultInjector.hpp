#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace humvolt::bkserver {

// Chooses faults to inject into command replies, for testing clients. A
// spec is a comma-separated list of KIND:PROBABILITY entries:
//   NNN:p   answer HTTP status NNN (e.g. 500, 401, 503) without running
//   html:p  answer 200 with an HTML page without running
//   reset:p run the command, then drop the connection in mid-reply
//   delay:DURATION[:p]  wait DURATION ("200ms", "1s") before answering
// At most one of status, html and reset strikes a request (drawn in the
// order given); a delay comes on top. Draws come from one generator seeded
// with `seed`, so a run is repeatable for the same order of requests.
// Callable from any thread.
class FaultInjector {
 public:
  enum class Kind { kNone, kStatus, kHtml, kReset };
  struct Fault {
    Kind kind = Kind::kNone;
    int status = 0;
    int delayMilliseconds = 0;
  };

  FaultInjector() = default;
  // Throws std::invalid_argument with the offending entry.
  FaultInjector(const std::string& spec, std::uint64_t seed);

  bool enabled() const { return !entries_.empty(); }
  Fault draw();

 private:
  struct Entry {
    Kind kind;
    int status = 0;
    int delayMilliseconds = 0;
    double probability = 0;
    bool isDelay = false;
  };
  std::vector<Entry> entries_;

  std::mutex lock_;
  std::mt19937_64 random_;  // guarded by lock_
};

}  // namespace humvolt::bkserver
