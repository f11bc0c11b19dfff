#pragma once

#include <memory>

#include "platform/services/CaptureDevice.hpp"

namespace humvolt {

// A camera session that keeps the torch usable while it runs. On Linux the
// LED needs no session, so this only keeps the state the torch controller
// sets up; it is a plain value type. Main thread only.
class CaptureSession {
 public:
  void beginConfiguration() { configuring_ = true; }
  // Adds an input made from `device`; false when none could be made.
  bool addInput(const std::shared_ptr<CaptureDevice>& device) {
    if (!device) return false;
    input_ = device;
    return true;
  }
  void addVideoDataOutput() { hasOutput_ = true; }
  void commitConfiguration() { configuring_ = false; }
  void startRunning() { running_ = !configuring_; }

  bool isConfiguring() const { return configuring_; }
  bool isRunning() const { return running_; }
  bool hasInput() const { return input_ != nullptr; }
  bool hasOutput() const { return hasOutput_; }

 private:
  std::shared_ptr<CaptureDevice> input_;
  bool configuring_ = false;
  bool hasOutput_ = false;
  bool running_ = false;
};

}  // namespace humvolt
