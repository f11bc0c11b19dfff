#pragma once

#include <string>

#include "platform/services/CaptureDevice.hpp"

namespace humvolt {

// The camera light of a Linux machine: one LED of the kernel's LED class
// (a directory such as /sys/class/leds/white:flash with "brightness" and
// "max_brightness"). It serves as both torch and flash.
//
// Torch on writes max_brightness (1 when that cannot be read) to
// "brightness", torch off writes 0; a failed write is logged. The flash mode
// is only remembered: the LED class has no separate flash trigger that this
// app would use. lockForConfiguration() succeeds when "brightness" can be
// opened for writing.
//
// Main thread only.
class LedCaptureDevice final : public CaptureDevice {
 public:
  explicit LedCaptureDevice(std::string ledDirectory);

  bool hasTorch() const override { return true; }
  bool hasFlash() const override { return true; }
  bool lockForConfiguration() override;
  void setTorchMode(unsigned mode) override;
  void setFlashMode(unsigned mode) override { flashMode_ = mode; }
  void unlockForConfiguration() override { locked_ = false; }

  const std::string& path() const { return directory_; }
  // The LED's name: the last component of its directory ("white:flash").
  std::string name() const;
  unsigned torchMode() const { return torchMode_; }
  unsigned flashMode() const { return flashMode_; }
  bool isLocked() const { return locked_; }

 private:
  const std::string directory_;
  unsigned torchMode_ = kTorchModeOff;
  unsigned flashMode_ = kTorchModeOff;
  bool locked_ = false;
};

}  // namespace humvolt
