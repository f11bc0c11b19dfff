#pragma once

#include <optional>

namespace humvolt {

// Facts about the device the app runs on. Thread-safe (plain facts).
class Device {
 public:
  virtual ~Device() = default;
  // Whether the device runs apps side by side / in the background;
  // nullopt when the device cannot say (older systems lack the query).
  virtual std::optional<bool> multitaskingSupported() const = 0;
};

}  // namespace humvolt
