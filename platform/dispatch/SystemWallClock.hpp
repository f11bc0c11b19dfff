#pragma once

#include <chrono>

#include "platform/dispatch/WallClock.hpp"

namespace humvolt {

// The system's real-time clock. Thread-safe.
class SystemWallClock final : public WallClock {
 public:
  double secondsSince1970() const override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace humvolt
