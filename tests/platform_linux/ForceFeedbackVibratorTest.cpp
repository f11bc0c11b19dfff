#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/ForceFeedbackVibrator.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

// Without a rumble device the vibrator is absent and buzzing does nothing,
// whatever the input directory holds.
TEST(ForceFeedbackVibratorTest, WithoutARumbleDeviceVibratingDoesNothing) {
  TempDir empty;
  TempDir notDevices;
  std::ofstream(notDevices.file("event0")) << "not a device";
  std::ofstream(notDevices.file("mouse0")) << "";
  struct Case {
    std::string root;
  } cases[] = {{empty.path()}, {notDevices.path()}, {empty.file("missing")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    ForceFeedbackVibrator vibrator(c.root);
    EXPECT_FALSE(vibrator.available());
    EXPECT_EQ(vibrator.devicePath(), "");
    vibrator.vibrate();
  }
}

}  // namespace
}  // namespace humvolt
