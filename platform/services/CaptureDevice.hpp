#pragma once

#include <memory>

namespace humvolt {

// Torch and flash modes, in the platform's numbering.
enum : unsigned { kTorchModeOff = 0, kTorchModeOn = 1 };

// The default video capture device: the camera and its LED. Main thread only.
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  virtual bool hasTorch() const = 0;
  virtual bool hasFlash() const = 0;
  // Returns false when the device refuses configuration.
  virtual bool lockForConfiguration() = 0;
  virtual void setTorchMode(unsigned mode) = 0;
  virtual void setFlashMode(unsigned mode) = 0;
  virtual void unlockForConfiguration() = 0;
};

// Finds capture devices. Main thread only.
class CaptureService {
 public:
  virtual ~CaptureService() = default;
  // The default device for video, or null on a machine without a camera/LED.
  virtual std::shared_ptr<CaptureDevice> defaultVideoDevice() = 0;
};

}  // namespace humvolt
