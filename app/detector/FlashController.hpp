#pragma once

#include <memory>

#include "platform/services/CaptureDevice.hpp"
#include "platform/services/CaptureSession.hpp"

namespace humvolt {

// Switches the camera's torch (the LED) on and off. Made by the detector
// screen at load, which owns it; it sets up a capture session at once that
// keeps the torch usable for its whole life. The alarm never drives it.
//
// Main thread only. It finds the camera through Platform::current().capture.
class FlashController {
 public:
  FlashController();

  // Sets up the session: on a device with a torch and a flash it gets the
  // camera as input and a video-data output, and runs; otherwise it stays
  // unconfigured and stopped.
  void setupStrobe();

  // Sets the torch and flash modes (kTorchModeOff or kTorchModeOn). A device
  // that refuses configuration ignores the modes.
  void toggleStrobe(unsigned mode);

  const std::shared_ptr<CaptureSession>& captureSession() const { return captureSession_; }
  void setCaptureSession(std::shared_ptr<CaptureSession> session) {
    captureSession_ = std::move(session);
  }
  const std::shared_ptr<CaptureDevice>& captureDevice() const { return captureDevice_; }

 private:
  std::shared_ptr<CaptureSession> captureSession_;
  std::shared_ptr<CaptureDevice> captureDevice_;
};

}  // namespace humvolt
