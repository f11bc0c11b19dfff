#include "platform/headless/RecordingCaptureService.hpp"

namespace humvolt {

bool RecordingCaptureDevice::lockForConfiguration() {
  if (refusesLock_) return false;
  locked_ = true;
  return true;
}

// Like the platform, a device that is not locked ignores mode changes.
void RecordingCaptureDevice::setTorchMode(unsigned mode) {
  if (!locked_ || !hasTorch_) return;
  torchMode_ = mode;
  torchModes_.push_back(mode);
}

void RecordingCaptureDevice::setFlashMode(unsigned mode) {
  if (!locked_ || !hasFlash_) return;
  flashMode_ = mode;
}

}  // namespace humvolt
