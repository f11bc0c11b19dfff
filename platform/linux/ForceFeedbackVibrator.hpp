#pragma once

#include <string>

namespace humvolt {

// The phone's vibration motor, through the kernel's input force-feedback
// interface: the first event device under the input directory (in name
// order) that we may open for writing and that offers FF_RUMBLE. At
// construction it opens that device and uploads one rumble effect; vibrate()
// plays it (a short buzz). On a machine without such a device (a laptop, or
// no permission) vibrate() does nothing, silently.
//
// Main thread only. Owns the device's file descriptor.
class ForceFeedbackVibrator {
 public:
  static constexpr const char* kDefaultInputRoot = "/dev/input";
  static constexpr int kBuzzMilliseconds = 200;

  explicit ForceFeedbackVibrator(std::string inputRoot = kDefaultInputRoot);
  ~ForceFeedbackVibrator();
  ForceFeedbackVibrator(const ForceFeedbackVibrator&) = delete;
  ForceFeedbackVibrator& operator=(const ForceFeedbackVibrator&) = delete;

  bool available() const { return fd_ >= 0; }
  // The chosen device ("" when none).
  const std::string& devicePath() const { return devicePath_; }

  void vibrate();

 private:
  bool open(const std::string& path);

  int fd_ = -1;
  int effectId_ = -1;
  std::string devicePath_;
};

}  // namespace humvolt
