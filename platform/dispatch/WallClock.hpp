#pragma once

namespace humvolt {

// The calendar time: seconds since 1970-01-01 00:00 UTC. Thread-safe.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual double secondsSince1970() const = 0;
};

}  // namespace humvolt
