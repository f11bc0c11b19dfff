#pragma once

#include <memory>
#include <string>

#include "platform/services/CaptureDevice.hpp"
#include "platform/linux/LedCaptureDevice.hpp"

namespace humvolt {

// Finds the camera light among the kernel's LEDs: the first entry of the LED
// class directory (in name order) whose name contains "flash" or "torch",
// in any case. The directory is scanned once, at construction; every call
// of defaultVideoDevice() then returns the same device, or null on a
// machine without such an LED.
//
// Main thread only.
class LedCaptureService final : public CaptureService {
 public:
  static constexpr const char* kDefaultLedsRoot = "/sys/class/leds";

  explicit LedCaptureService(std::string ledsRoot = kDefaultLedsRoot);

  std::shared_ptr<CaptureDevice> defaultVideoDevice() override { return device_; }
  // The same device with its LED-specific accessors.
  const std::shared_ptr<LedCaptureDevice>& ledDevice() const { return device_; }

 private:
  std::shared_ptr<LedCaptureDevice> device_;
};

}  // namespace humvolt
