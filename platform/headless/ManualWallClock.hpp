#pragma once

#include <atomic>

#include "platform/dispatch/WallClock.hpp"

namespace humvolt {

// A calendar clock that stands still until a test sets or advances it.
// Starts at 2024-01-01 00:00 UTC. Thread-safe.
class ManualWallClock final : public WallClock {
 public:
  static constexpr double kDefaultStart = 1704067200.0;

  double secondsSince1970() const override { return now_; }
  void set(double secondsSince1970) { now_ = secondsSince1970; }
  void advance(double seconds) { now_ = now_ + seconds; }

 private:
  std::atomic<double> now_{kDefaultStart};
};

}  // namespace humvolt
