/*
 * Tests the detector's torch button and the FlashController behind it against a recording capture
 * device. The fixture's platform supplies a capture service. useCamera swaps in another device
 * before the screen or controller is built, because the controller sets up its session from the
 * camera that is present at construction. Checks read the modes the device recorded, not only the
 * button state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/detector/FlashController.hpp"
#include "tests/detector/DetectorFixture.hpp"

namespace humvolt {
namespace {

class TorchTest : public DetectorFixture {
 protected:
  // Replaces the camera before the screen (and its torch controller) exists.
  void useCamera(std::shared_ptr<RecordingCaptureDevice> device) {
    platform_.capture = std::make_shared<RecordingCaptureService>(std::move(device));
    // Installing again makes later requests to the platform for a camera return the new service.
    platform_.install();
  }
};

TEST_F(TorchTest, EachPressFlipsTheTorch) {
  auto detector = showDetector();
  auto device = platform_.capture->device();
  detector->flashButton();
  EXPECT_TRUE(detector->strobeIsOn());
  EXPECT_EQ(device->torchMode(), kTorchModeOn);
  EXPECT_EQ(device->flashMode(), kTorchModeOn);
  detector->flashButton();
  EXPECT_FALSE(detector->strobeIsOn());
  // torchModes records every mode that was set, so two presses leave exactly on then off, and the
  // flash mode follows the torch.
  EXPECT_EQ(device->torchModes(), (std::vector<unsigned>{kTorchModeOn, kTorchModeOff}));
  EXPECT_EQ(device->flashMode(), kTorchModeOff);
}

TEST_F(TorchTest, SetupRunsTheSessionOnlyWithTorchAndFlash) {
  struct Case {
    bool camera, torch, flash;
    bool running;
  } cases[] = {
      {true, true, true, true},
      {true, false, true, false},
      {true, true, false, false},
      {false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "camera " << c.camera << " torch " << c.torch << " flash " << c.flash);
    // A null device means the capture service has no camera.
    useCamera(c.camera ? std::make_shared<RecordingCaptureDevice>(c.torch, c.flash) : nullptr);
    FlashController controller;
    const CaptureSession& session = *controller.captureSession();
    EXPECT_EQ(session.isRunning(), c.running);
    EXPECT_EQ(session.hasInput(), c.running);
    EXPECT_EQ(session.hasOutput(), c.running);
    // Only a device with both torch and flash gets an input, an output and a running session. When
    // setup gives up early, the session stays in its configuring state.
    EXPECT_EQ(session.isConfiguring(), !c.running) << "left unconfigured when it stops early";
    controller.toggleStrobe(kTorchModeOn);  // never crashes, whatever the camera
  }
}

TEST_F(TorchTest, APressWithoutAFlashChangesNothing) {
  struct Case {
    std::shared_ptr<RecordingCaptureDevice> device;
  } cases[] = {{std::make_shared<RecordingCaptureDevice>(true, false)}, {nullptr}};
  for (const Case& c : cases) {
    useCamera(c.device);
    auto detector = showDetector();
    detector->flashButton();
    EXPECT_FALSE(detector->strobeIsOn());
    if (c.device) {
      // The press never reached the device, so no torch mode was set.
      EXPECT_TRUE(c.device->torchModes().empty());
    }
  }
}

TEST_F(TorchTest, ARefusedLockLeavesTheTorchAsItWas) {
  auto detector = showDetector();
  auto device = platform_.capture->device();
  // With the lock refused, the button state still flips but the device stays off and records no
  // mode change.
  device->setRefusesLock(true);
  detector->flashButton();
  EXPECT_TRUE(detector->strobeIsOn()) << "the button state still flips";
  EXPECT_EQ(device->torchMode(), kTorchModeOff);
  EXPECT_TRUE(device->torchModes().empty());
}

}  // namespace
}  // namespace humvolt
