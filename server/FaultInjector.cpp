/*
 * Turns a comma-separated fault spec into entries once, at construction, then draws one fault per
 * request from a shared seeded generator under a lock. Each entry is a delay, an HTML page, a
 * connection reset or an HTTP status, with a probability; draw rolls the entries in spec order and
 * merges the hits into one Fault.
 */
#include "server/FaultInjector.hpp"

#include <stdexcept>

namespace humvolt::bkserver {
namespace {

// Only a whole text from 0 to 1 is accepted: "0.5x" stops parsing early and "1.5" is out of range,
// so both throw; a NaN fails the range test too.
double Probability(const std::string& text, const std::string& entry) {
  size_t used = 0;
  double p = -1;
  try {
    p = std::stod(text, &used);
  } catch (const std::exception&) {
  }
  if (used != text.size() || !(p >= 0 && p <= 1)) {
    throw std::invalid_argument("bad probability in fault \"" + entry + "\" (expect 0 to 1)");
  }
  return p;
}

int Milliseconds(const std::string& text, const std::string& entry) {
  size_t used = 0;
  long value = -1;
  try {
    value = std::stol(text, &used);
  } catch (const std::exception&) {
  }
  std::string unit = text.substr(used);
  if (value < 0 || value > 60000 || (unit != "ms" && unit != "s")) {
    throw std::invalid_argument("bad duration in fault \"" + entry + "\" (e.g. 200ms, 2s)");
  }
  long ms = unit == "s" ? value * 1000 : value;
  // Seconds are checked again after scaling: "61s" passes the first test as 61 but becomes 61000
  // ms here.
  if (ms > 60000) throw std::invalid_argument("delay above 60s in fault \"" + entry + "\"");
  return static_cast<int>(ms);
}

}  // namespace

FaultInjector::FaultInjector(const std::string& spec, std::uint64_t seed) : random_(seed) {
  size_t start = 0;
  while (start < spec.size()) {
    size_t comma = spec.find(',', start);
    std::string entry =
        spec.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? spec.size() : comma + 1;
    if (entry.empty()) continue;
    size_t colon = entry.find(':');
    if (colon == std::string::npos)
      throw std::invalid_argument("fault \"" + entry + "\" needs KIND:VALUE");
    std::string kind = entry.substr(0, colon);
    std::string value = entry.substr(colon + 1);
    Entry e{Kind::kNone};
    if (kind == "delay") {
      e.isDelay = true;
      // A delay may carry a second colon for its probability, as in "delay:200ms:0.5"; without one
      // it strikes every time.
      size_t second = value.find(':');
      e.delayMilliseconds = Milliseconds(value.substr(0, second), entry);
      e.probability =
          second == std::string::npos ? 1.0 : Probability(value.substr(second + 1), entry);
    } else if (kind == "html") {
      e.kind = Kind::kHtml;
      e.probability = Probability(value, entry);
    } else if (kind == "reset") {
      e.kind = Kind::kReset;
      e.probability = Probability(value, entry);
    } else if (kind.size() == 3 && kind.find_first_not_of("0123456789") == std::string::npos &&
               kind[0] >= '1' && kind[0] <= '5') {
      e.kind = Kind::kStatus;
      e.status = std::stoi(kind);
      e.probability = Probability(value, entry);
    } else {
      throw std::invalid_argument("unknown fault \"" + entry + "\" (NNN, html, reset, delay)");
    }
    entries_.push_back(e);
  }
}

FaultInjector::Fault FaultInjector::draw() {
  Fault fault;
  if (entries_.empty()) return fault;
  std::lock_guard<std::mutex> hold(lock_);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const Entry& e : entries_) {
    // Every entry takes one roll, even after a fault is chosen, so the run of rolls depends only
    // on the number of requests. A roll lies in [0,1), so probability 1 always strikes and 0 never
    // does.
    double roll = unit(random_);
    if (roll >= e.probability) continue;
    // A later delay that strikes replaces an earlier one. Only the first non-delay entry that
    // strikes sets the kind.
    if (e.isDelay) {
      fault.delayMilliseconds = e.delayMilliseconds;
    } else if (fault.kind == Kind::kNone) {
      fault.kind = e.kind;
      fault.status = e.status;
    }
  }
  return fault;
}

}  // namespace humvolt::bkserver
