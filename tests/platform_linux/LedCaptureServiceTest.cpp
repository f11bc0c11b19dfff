/*
 * Tests the Linux capture service that exposes one LED from a sysfs LED class directory as a
 * capture device with a torch and a flash. Each test builds a fake tree of LED directories and
 * makes a LedCaptureService on it. It then checks which LED defaultVideoDevice picks, what torch
 * changes write to the brightness file, and when locking for configuration fails. Two tests drop
 * root privileges so that file modes are enforced.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/LedCaptureService.hpp"
#include "tests/platform_linux/UnprivilegedScope.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

// A fake /sys/class/leds.
class LedCaptureServiceTest : public testing::Test {
 protected:
  // Every LED starts at brightness 0. Passing an empty max brightness leaves that file out.
  void addLed(const std::string& name, const std::string& maxBrightness = "255") {
    leds_.write(name + "/brightness", "0\n");
    if (!maxBrightness.empty()) leds_.write(name + "/max_brightness", maxBrightness + "\n");
  }
  // Returns the raw file, newline included, so expected values end in "\n".
  std::string brightness(const std::string& name) const { return leds_.read(name + "/brightness"); }

  TempDir leds_;
};

struct ChoiceCase {
  const char* name;
  std::vector<std::string> leds;
  // Names the LED directory that should be picked.
  std::string chosen;  // "" for none
};

class LedChoiceTest : public LedCaptureServiceTest,
                      public testing::WithParamInterface<ChoiceCase> {};

// The pick is the first directory whose name contains "flash" or "torch" in any case, in name
// order. In NameOrder, "amber:flash" sorts before "led:torch" and "white:flash".
TEST_P(LedChoiceTest, FirstFlashOrTorchLedInNameOrder) {
  for (const std::string& led : GetParam().leds) addLed(led);
  LedCaptureService service(leds_.path());
  std::shared_ptr<CaptureDevice> device = service.defaultVideoDevice();
  if (GetParam().chosen.empty()) {
    EXPECT_EQ(device, nullptr);
    return;
  }
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(service.ledDevice()->name(), GetParam().chosen);
  EXPECT_EQ(service.ledDevice()->path(), leds_.file(GetParam().chosen));
  EXPECT_TRUE(device->hasTorch());
  EXPECT_TRUE(device->hasFlash());
  // Repeated calls return the same shared device, not a new one.
  EXPECT_EQ(service.defaultVideoDevice(), device);  // one device for every caller
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LedChoiceTest,
    testing::Values(ChoiceCase{"Flash", {"input3::capslock", "white:flash"}, "white:flash"},
                    ChoiceCase{"Torch", {"mmc0::", "led:torch"}, "led:torch"},
                    ChoiceCase{"AnyCase", {"FLASH_LED"}, "FLASH_LED"},
                    ChoiceCase{
                        "NameOrder", {"white:flash", "led:torch", "amber:flash"}, "amber:flash"},
                    ChoiceCase{"NoneMatches", {"input3::capslock", "mmc0::", "green:status"}, ""},
                    ChoiceCase{"Empty", {}, ""}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

TEST_F(LedCaptureServiceTest, MissingRootHasNoDevice) {
  EXPECT_EQ(LedCaptureService(leds_.file("no/such/dir")).defaultVideoDevice(), nullptr);
}

// Only directories count as LEDs, so a file named "flash" gives no device.
TEST_F(LedCaptureServiceTest, PlainFileNamedLikeALedIsIgnored) {
  leds_.write("flash", "not a directory");
  EXPECT_EQ(LedCaptureService(leds_.path()).defaultVideoDevice(), nullptr);
}

// Torch on writes max_brightness, here 255, and off writes 0. Flash mode is only recorded, and
// unlocking clears the lock flag.
TEST_F(LedCaptureServiceTest, TorchOnWritesMaxBrightnessAndOffWritesZero) {
  addLed("white:flash", "255");
  LedCaptureService service(leds_.path());
  std::shared_ptr<CaptureDevice> device = service.defaultVideoDevice();
  ASSERT_TRUE(device->lockForConfiguration());
  device->setTorchMode(kTorchModeOn);
  device->setFlashMode(kTorchModeOn);
  device->unlockForConfiguration();
  EXPECT_EQ(brightness("white:flash"), "255\n");
  EXPECT_EQ(service.ledDevice()->torchMode(), kTorchModeOn);
  EXPECT_EQ(service.ledDevice()->flashMode(), kTorchModeOn);
  EXPECT_FALSE(service.ledDevice()->isLocked());

  ASSERT_TRUE(device->lockForConfiguration());
  device->setTorchMode(kTorchModeOff);
  device->setFlashMode(kTorchModeOff);
  device->unlockForConfiguration();
  EXPECT_EQ(brightness("white:flash"), "0\n");
  EXPECT_EQ(service.ledDevice()->flashMode(), kTorchModeOff);
}

// setFlashMode works without a lock, but brightness stays 0.
TEST_F(LedCaptureServiceTest, FlashModeTouchesNoFile) {
  addLed("white:flash");
  LedCaptureService service(leds_.path());
  service.defaultVideoDevice()->setFlashMode(kTorchModeOn);
  EXPECT_EQ(brightness("white:flash"), "0\n");
  EXPECT_EQ(service.ledDevice()->flashMode(), kTorchModeOn);
}

// An empty entry means no max_brightness file. A missing file, text, a negative number or zero all
// make "on" write 1.
TEST_F(LedCaptureServiceTest, UnreadableOrGarbledMaxBrightnessTurnsOnAtOne) {
  for (const char* maxBrightness : {"", "bright", "-3", "0"}) {
    SCOPED_TRACE(std::string("max_brightness \"") + maxBrightness + "\"");
    TempDir leds;
    leds.write("led:torch/brightness", "0\n");
    if (*maxBrightness) leds.write("led:torch/max_brightness", std::string(maxBrightness) + "\n");
    LedCaptureService service(leds.path());
    service.defaultVideoDevice()->setTorchMode(kTorchModeOn);
    EXPECT_EQ(leds.read("led:torch/brightness"), "1\n");
  }
}

// Locking fails and logs when brightness cannot be opened. A torch change still tries to write 1,
// taken from max_brightness, and logs again. Writes never create the file.
TEST_F(LedCaptureServiceTest, LockFailsWithoutAWritableBrightnessFile) {
  leds_.write("white:flash/max_brightness", "1\n");  // no brightness file at all
  LedCaptureService service(leds_.path());
  LogCapture log;
  EXPECT_FALSE(service.defaultVideoDevice()->lockForConfiguration());
  service.defaultVideoDevice()->setTorchMode(kTorchModeOn);
  EXPECT_FALSE(std::filesystem::exists(leds_.file("white:flash/brightness")));  // never created
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "LedCaptureDevice: cannot configure " + leds_.file("white:flash/brightness") +
                    ": No such file or directory",
                "LedCaptureDevice: cannot write 1 to " + leds_.file("white:flash/brightness") +
                    ": No such file or directory"}));
}

TEST_F(LedCaptureServiceTest, LockFailsWhenBrightnessIsReadOnly) {
  addLed("white:flash");
  LedCaptureService service(leds_.path());
  ASSERT_EQ(::chmod(leds_.file("white:flash/brightness").c_str(), 0444), 0);
  // The directories need search permission so the unprivileged user can reach the brightness file
  // and meet its read-only mode.
  ASSERT_EQ(::chmod(leds_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(leds_.file("white:flash").c_str(), 0755), 0);
  // Declared outside the scope so the checks run after privileges come back.
  bool locked;
  {
    UnprivilegedScope unprivileged;
    if (!unprivileged.active()) GTEST_SKIP() << "cannot drop root privileges here";
    LogCapture log;
    locked = service.defaultVideoDevice()->lockForConfiguration();
  }
  EXPECT_FALSE(locked);
  EXPECT_FALSE(service.ledDevice()->isLocked());
}

}  // namespace
}  // namespace humvolt
