#pragma once

#include <memory>
#include <vector>

#include "platform/services/CaptureDevice.hpp"

namespace humvolt {

// A camera that records every torch and flash mode it is set to. Tests choose
// whether it has a torch and a flash, or whether there is a camera at all,
// and whether it refuses configuration. Main thread only.
class RecordingCaptureDevice final : public CaptureDevice {
 public:
  RecordingCaptureDevice(bool hasTorch, bool hasFlash) : hasTorch_(hasTorch), hasFlash_(hasFlash) {}

  bool hasTorch() const override { return hasTorch_; }
  bool hasFlash() const override { return hasFlash_; }
  bool lockForConfiguration() override;
  void setTorchMode(unsigned mode) override;
  void setFlashMode(unsigned mode) override;
  void unlockForConfiguration() override { locked_ = false; }

  void setRefusesLock(bool refuses) { refusesLock_ = refuses; }
  unsigned torchMode() const { return torchMode_; }
  unsigned flashMode() const { return flashMode_; }
  const std::vector<unsigned>& torchModes() const { return torchModes_; }

 private:
  bool hasTorch_;
  bool hasFlash_;
  bool refusesLock_ = false;
  bool locked_ = false;
  unsigned torchMode_ = kTorchModeOff;
  unsigned flashMode_ = kTorchModeOff;
  std::vector<unsigned> torchModes_;
};

class RecordingCaptureService final : public CaptureService {
 public:
  // A null device means a machine without a camera.
  explicit RecordingCaptureService(std::shared_ptr<RecordingCaptureDevice> device) : device_(std::move(device)) {}
  std::shared_ptr<CaptureDevice> defaultVideoDevice() override { return device_; }
  const std::shared_ptr<RecordingCaptureDevice>& device() const { return device_; }

 private:
  std::shared_ptr<RecordingCaptureDevice> device_;
};

}  // namespace humvolt
