#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/MainQueue.hpp"
#include "platform/services/HeadingSource.hpp"

namespace humvolt {

// The live magnetometer of a Linux machine, read through the kernel's
// industrial-I/O sysfs files.
//
// At construction it picks the first device directory "iio:deviceN" under
// the sysfs root (lowest N; the numbers are not fixed) that has
// in_magn_x_raw, in_magn_y_raw and in_magn_z_raw, and reads once its name,
// per-axis offset and scale (in_magn_x_offset / in_magn_x_scale, else the
// shared in_magn_offset / in_magn_scale, else 0 and 1) and its sampling
// frequency (in_magn_sampling_frequency, else sampling_frequency, else 20 Hz;
// 20 Hz too for 0 or a negative rate; bounded to 1 Hz to 1 kHz, for polling
// faster than the sensor measures only spins the main thread). Attribute
// files are read without waiting and up to a page, as sysfs holds them.
// A reading is (raw + offset) * scale gauss; headings carry microtesla
// (1 gauss = 100 uT) and the queue's now() as timestamp.
//
// Polls with postAfter() timers at the sampling frequency while at least one
// LocationManager is subscribed; the first reading follows the first
// subscription in a timer, never inside it. A read refused for lack of
// permission publishes kLocationErrorDenied and stops polling (a later
// subscription tries again); any other failed or garbled read, or a reading
// that is not finite once scaled, skips that sample (logged once until reads
// succeed again).
//
// Main thread only. The queue must outlive the source.
class IioHeadingSource final : public HeadingSource {
 public:
  static constexpr const char* kDefaultSysfsRoot = "/sys/bus/iio/devices";
  static constexpr double kDefaultSamplingFrequency = 20.0;
  static constexpr double kMinPollingFrequency = 1.0;
  static constexpr double kMaxPollingFrequency = 1000.0;

  explicit IioHeadingSource(std::shared_ptr<MainQueue> queue,
                            std::string sysfsRoot = kDefaultSysfsRoot);
  ~IioHeadingSource() override;
  IioHeadingSource(const IioHeadingSource&) = delete;
  IioHeadingSource& operator=(const IioHeadingSource&) = delete;

  bool headingAvailable() const override { return !devicePath_.empty(); }
  // The device's "name" file ("" when there is no device).
  std::string deviceName() const override { return name_; }
  // The chosen device directory ("" when none was found).
  const std::string& devicePath() const { return devicePath_; }
  // Polls per second.
  double samplingFrequency() const { return frequency_; }
  bool isPolling() const { return polling_; }

 protected:
  void firstSubscriberArrived() override;
  void lastSubscriberLeft() override;

 private:
  struct Axis {
    std::string rawPath;
    double offset = 0;
    double scale = 1;
  };

  void findDevice(const std::string& sysfsRoot);
  void schedulePoll(double delaySeconds);
  void poll();
  void stopPolling();

  const std::shared_ptr<MainQueue> queue_;
  std::string devicePath_;
  std::string name_;
  Axis axes_[3];
  double frequency_ = kDefaultSamplingFrequency;

  bool polling_ = false;
  bool timerPending_ = false;
  MainQueue::TimerId timer_ = 0;
  double nextDeadline_ = 0;    // when the next poll is due, on the queue's clock
  bool readsFailing_ = false;  // a failure was logged and no read has succeeded since
};

}  // namespace humvolt
