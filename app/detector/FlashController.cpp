/*
 * Owns a capture session and the default video device, configuring the session once at
 * construction so torch and flash modes can later be set under the device's configuration lock.
 */
#include "app/detector/FlashController.hpp"

#include "platform/Platform.hpp"

namespace humvolt {

FlashController::FlashController() { setupStrobe(); }

void FlashController::setupStrobe() {
  captureSession_ = std::make_shared<CaptureSession>();
  captureSession_->beginConfiguration();
  captureDevice_ = Platform::current().capture->defaultVideoDevice();
  // A device without a torch or a flash still stays in captureDevice_, while the session is left
  // mid-configuration and never started.
  if (!captureDevice_ || !captureDevice_->hasTorch() || !captureDevice_->hasFlash()) return;
  captureSession_->addInput(captureDevice_);
  captureSession_->addVideoDataOutput();
  captureSession_->commitConfiguration();
  captureSession_->startRunning();
}

void FlashController::toggleStrobe(unsigned mode) {
  if (!captureDevice_) return;
  // A refused lock is not reported; the modes then stay as they are.
  if (!captureDevice_->lockForConfiguration()) return;
  captureDevice_->setTorchMode(mode);
  captureDevice_->setFlashMode(mode);
  captureDevice_->unlockForConfiguration();
}

}  // namespace humvolt
