#pragma once

#include "platform/services/Device.hpp"

namespace humvolt {

// The Linux machine: a multitasking system. Thread-safe.
class LinuxDevice final : public Device {
 public:
  std::optional<bool> multitaskingSupported() const override { return true; }
};

}  // namespace humvolt
