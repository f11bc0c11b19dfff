/*
 * Tests the Linux heading source that reads a magnetometer from an IIO sysfs tree. A temporary
 * directory stands in for the sysfs root, and a virtual-clock run loop fires polls only when a
 * test advances it. Each test writes attribute files with addDevice and builds the source with
 * makeSource. It then wraps the source in a LocationManager whose delegate records headings and
 * errors, subscribes, and advances the loop. The expectations fix which device is chosen, how raw
 * readings become microtesla, the poll rate taken from frequency attributes, and what happens on
 * garbled, missing, out-of-range and forbidden reads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/RunLoop.hpp"
#include "platform/linux/IioHeadingSource.hpp"
#include "platform/services/LocationManager.hpp"
#include "tests/platform_linux/UnprivilegedScope.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

// Records headings (with the loop's clock) and errors; stops updates on
// "denied" as the detector screen does.
class RecordingDelegate : public LocationManagerDelegate {
 public:
  explicit RecordingDelegate(RunLoop& loop) : loop_(loop) {}
  // Every heading must carry the loop's clock at delivery, so a sample is stamped with the time of
  // its poll.
  void locationManagerDidUpdateHeading(LocationManager&, const Heading& heading) override {
    EXPECT_EQ(heading.timestamp, loop_.now());
    headings.push_back(heading);
  }
  // Errors are kept in arrival order. The permission test relies on the stop below to find the
  // manager no longer updating.
  void locationManagerDidFailWithError(LocationManager& manager, int code) override {
    errors.push_back(code);
    if (code == kLocationErrorDenied) manager.stopUpdatingHeading();
  }
  std::vector<Heading> headings;
  std::vector<int> errors;

 private:
  RunLoop& loop_;
};

// A fake /sys/bus/iio/devices: each device is a directory of attribute files.
class IioHeadingSourceTest : public testing::Test {
 protected:
  // Device names are directories under the fake root, so "iio:device0" plus "name" becomes
  // "iio:device0/name". Each value gets the trailing newline real sysfs files have.
  void addDevice(const std::string& device, const std::map<std::string, std::string>& attributes) {
    for (const auto& [name, value] : attributes) sysfs_.write(device + "/" + name, value + "\n");
  }
  // Tests call this only after adding their devices, so the source sees the whole fake tree; it
  // shares the fixture's loop, whose clock the tests drive.
  std::shared_ptr<IioHeadingSource> makeSource() {
    return std::make_shared<IioHeadingSource>(loop_, sysfs_.path());
  }

  TempDir sysfs_;
  // With a virtual clock, time moves only through advanceTo, so poll times are exact multiples of
  // the period.
  std::shared_ptr<RunLoop> loop_ = std::make_shared<RunLoop>(RunLoop::Clock::kVirtual);
  // Declared after loop_ so that *loop_ already points at a live loop when the delegate is built;
  // reordering these members would bind the delegate to nothing.
  RecordingDelegate delegate_{*loop_};
};

// Shared by several tests. The 10 Hz frequency puts polls at 0, 0.1, 0.2 s and so on, which the
// timelines below rely on.
const std::map<std::string, std::string> kPerAxisScales = {
    {"name", "ak09911"},
    {"in_magn_x_raw", "100"},
    {"in_magn_y_raw", "-200"},
    {"in_magn_z_raw", "300"},
    {"in_magn_x_scale", "0.0006"},
    {"in_magn_y_scale", "0.0006"},
    {"in_magn_z_scale", "0.0012"},
    {"in_magn_scale", "99"},  // ignored where a per-axis scale exists
    {"in_magn_sampling_frequency", "10"},
};

// Worked: x is 100 raw times 0.0006 = 0.06 gauss, times 100 = 6 microtesla. z uses its own 0.0012,
// and the shared scale of 99 plays no part.
TEST_F(IioHeadingSourceTest, PerAxisScalesGiveMicrotesla) {
  addDevice("iio:device0", kPerAxisScales);
  auto source = makeSource();
  EXPECT_TRUE(source->headingAvailable());
  EXPECT_EQ(source->deviceName(), "ak09911");
  EXPECT_EQ(source->devicePath(), sysfs_.file("iio:device0"));

  LocationManager manager(source);
  manager.setDelegate(&delegate_);
  manager.startUpdatingHeading();
  EXPECT_TRUE(delegate_.headings.empty());  // the first reading comes in a timer
  // advanceTo(0) runs the timer due at time 0 without moving the clock.
  loop_->advanceTo(0);
  ASSERT_EQ(delegate_.headings.size(), 1u);
  const Heading& h = delegate_.headings[0];
  EXPECT_DOUBLE_EQ(h.x, 100 * 0.0006 * 100);  // gauss to microtesla
  EXPECT_DOUBLE_EQ(h.y, -200 * 0.0006 * 100);
  EXPECT_DOUBLE_EQ(h.z, 300 * 0.0012 * 100);
}

// Offsets are added before scaling. x gets the shared offset: (10 + 2) * 0.5 * 100 = 600. z's own
// offset of -30 replaces the shared one: (30 - 30) * 0.5 * 100 = 0.
TEST_F(IioHeadingSourceTest, SharedScaleAndOffsetsWithPerAxisOffsetFirst) {
  addDevice("iio:device0", {{"name", "hmc5843"},
                            {"in_magn_x_raw", "10"},
                            {"in_magn_y_raw", "20"},
                            {"in_magn_z_raw", "30"},
                            {"in_magn_scale", "0.5"},
                            {"in_magn_offset", "2"},
                            {"in_magn_z_offset", "-30"}});
  auto source = makeSource();
  LocationManager manager(source);
  manager.setDelegate(&delegate_);
  manager.startUpdatingHeading();
  loop_->advanceTo(0);
  ASSERT_EQ(delegate_.headings.size(), 1u);
  EXPECT_DOUBLE_EQ(delegate_.headings[0].x, (10 + 2) * 0.5 * 100);
  EXPECT_DOUBLE_EQ(delegate_.headings[0].y, (20 + 2) * 0.5 * 100);
  EXPECT_DOUBLE_EQ(delegate_.headings[0].z, 0);
}

// With no scale or offset files a raw value is taken as gauss: raw 1 gives 100 microtesla and raw
// -1 gives -100.
TEST_F(IioHeadingSourceTest, WithoutScaleFilesTheRawValueIsGauss) {
  addDevice("iio:device0",
            {{"in_magn_x_raw", "1"}, {"in_magn_y_raw", "0"}, {"in_magn_z_raw", "-1"}});
  auto source = makeSource();
  // With no name file the name is empty, yet the device is still used.
  EXPECT_EQ(source->deviceName(), "");  // no name file
  LocationManager manager(source);
  manager.setDelegate(&delegate_);
  manager.startUpdatingHeading();
  loop_->advanceTo(0);
  ASSERT_EQ(delegate_.headings.size(), 1u);
  EXPECT_EQ(delegate_.headings[0].x, 100);
  EXPECT_EQ(delegate_.headings[0].z, -100);
}

// Numbers are compared as numbers: device9 wins over device10, though "iio:device10" sorts first
// as text. device1 lacks a z axis, device2 has no magnetometer, and trigger0 has neither the
// device naming nor magnetometer axes.
TEST_F(IioHeadingSourceTest, PicksTheLowestNumberedDeviceWithAllThreeAxes) {
  addDevice(
      "iio:device10",
      {{"name", "second"}, {"in_magn_x_raw", "1"}, {"in_magn_y_raw", "1"}, {"in_magn_z_raw", "1"}});
  addDevice(
      "iio:device9",
      {{"name", "first"}, {"in_magn_x_raw", "1"}, {"in_magn_y_raw", "1"}, {"in_magn_z_raw", "1"}});
  addDevice("iio:device2", {{"name", "accelerometer"}, {"in_accel_x_raw", "1"}});
  addDevice("iio:device1", {{"name", "two axes"}, {"in_magn_x_raw", "1"}, {"in_magn_y_raw", "1"}});
  addDevice("trigger0", {{"name", "not a device"}});
  EXPECT_EQ(makeSource()->deviceName(), "first");
}

// Without a magnetometer, subscribing leaves the manager idle and schedules no timer; a root that
// does not exist behaves the same.
TEST_F(IioHeadingSourceTest, NoMagnetometerMeansNoHeading) {
  addDevice("iio:device0", {{"name", "accelerometer"}, {"in_accel_x_raw", "1"}});
  auto source = makeSource();
  EXPECT_FALSE(source->headingAvailable());
  EXPECT_EQ(source->deviceName(), "");
  LocationManager manager(source);
  manager.startUpdatingHeading();
  EXPECT_FALSE(manager.isUpdatingHeading());
  EXPECT_EQ(loop_->pendingTimers(), 0u);

  EXPECT_FALSE(
      std::make_shared<IioHeadingSource>(loop_, sysfs_.file("no/such/root"))->headingAvailable());
}

// name becomes the test's suffix, attributes are merged into a three-axis device, and hertz is the
// rate the source must settle on.
struct FrequencyCase {
  const char* name;
  std::map<std::string, std::string> attributes;
  double hertz;
};

class IioFrequencyTest : public IioHeadingSourceTest,
                         public testing::WithParamInterface<FrequencyCase> {};

// Worked at 50 Hz: the clock goes to 1 - 0.5/50 = 0.99, so polls at 0, 0.02, ..., 0.98 give
// exactly 50 headings, the i-th stamped i/50. At 1 Hz the clock goes to 0.5 and only the poll at 0
// runs.
TEST_P(IioFrequencyTest, PollsAtTheDeviceRateWhileSubscribed) {
  std::map<std::string, std::string> attributes = {
      {"in_magn_x_raw", "1"}, {"in_magn_y_raw", "2"}, {"in_magn_z_raw", "3"}};
  // insert keeps existing keys; no case names a raw axis, so the three axes always survive.
  attributes.insert(GetParam().attributes.begin(), GetParam().attributes.end());
  addDevice("iio:device0", attributes);
  // Holds whatever the source logs about an unusable frequency, so it does not reach the test
  // output.
  LogCapture ignoreLog;
  auto source = makeSource();
  EXPECT_EQ(source->samplingFrequency(), GetParam().hertz);

  LocationManager manager(source);
  manager.setDelegate(&delegate_);
  manager.startUpdatingHeading();
  loop_->advanceTo(1.0 - 0.5 / GetParam().hertz);  // half a period before the poll at 1 s
  ASSERT_EQ(delegate_.headings.size(), static_cast<size_t>(GetParam().hertz));
  for (size_t i = 0; i < delegate_.headings.size(); ++i) {
    EXPECT_NEAR(delegate_.headings[i].timestamp, i / GetParam().hertz, 1e-9) << i;
  }

  // After unsubscribing no timer is left, so running on to 5 s adds no heading.
  manager.stopUpdatingHeading();
  EXPECT_FALSE(source->isPolling());
  EXPECT_EQ(loop_->pendingTimers(), 0u);
  loop_->advanceTo(5);
  EXPECT_EQ(delegate_.headings.size(), static_cast<size_t>(GetParam().hertz));
}

// The cases fix the rules: the magnetometer attribute beats the device-wide one, and absent,
// non-numeric, zero, negative, infinite or NaN values fall back to 20 Hz. Rates above 1000 Hz are
// held to 1000, and rates below 1 Hz are raised to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, IioFrequencyTest,
    testing::Values(
        FrequencyCase{"MagnAttribute", {{"in_magn_sampling_frequency", "50.000000"}}, 50},
        FrequencyCase{"DeviceAttribute", {{"sampling_frequency", "25"}}, 25},
        FrequencyCase{"MagnAttributeFirst",
                      {{"in_magn_sampling_frequency", "10"}, {"sampling_frequency", "25"}},
                      10},
        FrequencyCase{"Absent", {}, 20},
        FrequencyCase{"Garbled", {{"sampling_frequency", "fast"}}, 20},
        FrequencyCase{"Zero", {{"in_magn_sampling_frequency", "0"}}, 20},
        FrequencyCase{"Negative", {{"in_magn_sampling_frequency", "-50"}}, 20},
        FrequencyCase{"Infinite", {{"in_magn_sampling_frequency", "inf"}}, 20},
        FrequencyCase{"NotANumber", {{"in_magn_sampling_frequency", "nan"}}, 20},
        FrequencyCase{"AGigahertzPollsAtAKilohertz", {{"sampling_frequency", "1e9"}}, 1000},
        FrequencyCase{"AKilohertz", {{"sampling_frequency", "1000"}}, 1000},
        FrequencyCase{"BelowOneHertzPollsEverySecond", {{"sampling_frequency", "1e-300"}}, 1}),
    [](const testing::TestParamInfo<FrequencyCase>& info) { return info.param.name; });

// Timeline at 10 Hz: the poll at 0.1 finds y holding only a newline, and the poll at 0.2 finds the
// file gone. Both are skipped without an error to the delegate. The poll at 0.3 reads 50 and
// delivers, so headings arrive at 0 and 0.3 only.
TEST_F(IioHeadingSourceTest, ReadsFollowTheDeviceAndSkipGarbledSamples) {
  addDevice("iio:device0", kPerAxisScales);
  auto source = makeSource();
  LocationManager manager(source);
  manager.setDelegate(&delegate_);
  manager.startUpdatingHeading();
  loop_->advanceTo(0);

  LogCapture log;
  // Polls at 0.1, 0.2 and 0.3 s; the clock stops half-way between them.
  sysfs_.write("iio:device0/in_magn_y_raw", "\n");  // a torn read
  loop_->advanceTo(0.15);
  std::filesystem::remove(sysfs_.file("iio:device0/in_magn_y_raw"));
  loop_->advanceTo(0.25);
  sysfs_.write("iio:device0/in_magn_y_raw", "50\n");
  loop_->advanceTo(0.35);

  ASSERT_EQ(delegate_.headings.size(), 2u);
  EXPECT_NEAR(delegate_.headings[1].timestamp, 0.3, 1e-9);
  EXPECT_DOUBLE_EQ(delegate_.headings[1].y, 50 * 0.0006 * 100);
  EXPECT_TRUE(delegate_.errors.empty());
  EXPECT_TRUE(source->isPolling());
  // Two failures in a row give one line, naming the first cause; the missing file at 0.2 logs
  // nothing more.
  ASSERT_EQ(log.lines().size(), 1u);  // once per run of failures
  EXPECT_EQ(log.lines()[0], "IioHeadingSource: cannot read " +
                                sysfs_.file("iio:device0/in_magn_y_raw") +
                                " (no number in \"\"); skipping samples until reads succeed");
}

// A sysfs root of the user's making: attribute files that are FIFOs or
// huge neither block nor fill memory, and a reading beyond a double once
// scaled is skipped like a garbled one.
TEST_F(IioHeadingSourceTest, HostileAttributeFilesNeitherBlockNorFillMemory) {
  // Worked: x = 1e300 raw times 1e10 times 100 overflows a double, so the polls at 0, 0.05 and 0.1
  // (the 20 Hz default) are all skipped. After x becomes 1, the poll at 0.15 delivers 1 * 1e10 *
  // 100 = 1e12.
  addDevice("iio:device0", {{"in_magn_x_raw", "1e300"},
                            {"in_magn_y_raw", "0"},
                            {"in_magn_z_raw", "0"},
                            {"in_magn_scale", "1e10"},
                            {"name", std::string(1 << 20, 'n')}});
  // A blocking open of a FIFO with no writer waits for one. The test passes only if the source
  // neither hangs here nor takes a rate from it, leaving the 20 Hz default.
  ASSERT_EQ(::mkfifo(sysfs_.file("iio:device0/sampling_frequency").c_str(), 0600), 0);
  LogCapture log;
  auto source = makeSource();
  // A name file of a mebibyte yields an empty name, not its contents.
  EXPECT_EQ(source->deviceName(), "");
  EXPECT_EQ(source->samplingFrequency(), 20);

  LocationManager manager(source);
  manager.setDelegate(&delegate_);
  manager.startUpdatingHeading();
  loop_->advanceTo(0.12);
  EXPECT_TRUE(delegate_.headings.empty());
  sysfs_.write("iio:device0/in_magn_x_raw", "1\n");
  loop_->advanceTo(0.17);
  ASSERT_EQ(delegate_.headings.size(), 1u);
  EXPECT_DOUBLE_EQ(delegate_.headings[0].x, 1e12);
  std::vector<std::string> lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("out of range; skipping samples") != std::string::npos;
                          }),
            1);
}

// The first heading arrives at 0. The x file is then made unreadable, so the poll at 0.1 fails
// with a permission error. The source reports kLocationErrorDenied, polling stops and no timer
// remains.
TEST_F(IioHeadingSourceTest, PermissionDeniedReportsDeniedAndStopsPolling) {
  addDevice("iio:device0", kPerAxisScales);
  auto source = makeSource();
  LocationManager manager(source);
  manager.setDelegate(&delegate_);
  manager.startUpdatingHeading();
  loop_->advanceTo(0);
  ASSERT_EQ(delegate_.headings.size(), 1u);

  ASSERT_EQ(::chmod(sysfs_.file("iio:device0/in_magn_x_raw").c_str(), 0), 0);
  {
    UnprivilegedScope unprivileged;
    // Root ignores file modes, so a read can be refused only after privileges are dropped.
    if (!unprivileged.active()) GTEST_SKIP() << "cannot drop root privileges here";
    LogCapture log;
    loop_->advanceTo(0.1);
  }
  EXPECT_EQ(delegate_.errors, std::vector<int>{kLocationErrorDenied});
  EXPECT_EQ(delegate_.headings.size(), 1u);
  EXPECT_FALSE(source->isPolling());
  EXPECT_FALSE(manager.isUpdatingHeading());
  EXPECT_EQ(loop_->pendingTimers(), 0u);

  // Allowed again: a new subscription polls again, at once and then each period.
  ASSERT_EQ(::chmod(sysfs_.file("iio:device0/in_magn_x_raw").c_str(), 0644), 0);
  // Resubscribing at clock 0.1 polls at once, so the new heading is stamped 0.1. The next poll at
  // 0.2 lies past 0.15.
  manager.startUpdatingHeading();
  loop_->advanceTo(0.15);
  ASSERT_EQ(delegate_.headings.size(), 2u);
  EXPECT_EQ(delegate_.headings[1].timestamp, 0.1);
}

}  // namespace
}  // namespace humvolt
