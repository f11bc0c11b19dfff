#include "platform/linux/IioHeadingSource.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/Log.hpp"
#include "platform/linux/PosixFile.hpp"

namespace humvolt {
namespace {

constexpr double kMicroteslaPerGauss = 100.0;
constexpr const char* kAxisNames[] = {"x", "y", "z"};
constexpr const char* kDevicePrefix = "iio:device";

std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// A whole decimal number, locale-independent; nothing for anything else.
std::optional<double> ParseDecimal(const std::string& text) {
  std::string trimmed = Trimmed(text);
  const char* begin = trimmed.data();
  const char* end = begin + trimmed.size();
  if (begin != end && *begin == '+') ++begin;
  double value = 0;
  auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
  if (begin == end || stop != end || error != std::errc() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// A sysfs attribute holds at most a page of text. Reading stops there, and
// never waits: a root of the user's making may hold a device, a FIFO or a
// huge file where an attribute should be.
constexpr size_t kMaxAttributeBytes = 4096;

int ReadAttribute(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  char buffer[kMaxAttributeBytes + 1];
  int error = 0;
  while (out.size() <= kMaxAttributeBytes) {
    ssize_t got = ::read(fd, buffer, sizeof buffer - out.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno == EAGAIN ? 0 : errno;  // an empty FIFO: nothing to read
      break;
    }
    if (got == 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  if (error == 0 && out.size() > kMaxAttributeBytes) error = EFBIG;
  return error;
}

bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The number in an optional attribute file: nothing when the file is absent;
// logged and nothing when it holds no number.
std::optional<double> ReadOptionalNumber(const std::string& path) {
  std::string text;
  int error = ReadAttribute(path, text);
  if (error == ENOENT) return std::nullopt;
  if (error != 0) {
    PlatformLog("IioHeadingSource: cannot read %s: %s", path.c_str(), ErrnoText(error).c_str());
    return std::nullopt;
  }
  std::optional<double> value = ParseDecimal(text);
  if (!value)
    PlatformLog("IioHeadingSource: %s holds no number: \"%s\"", path.c_str(),
                Trimmed(text).c_str());
  return value;
}

// The poll rate for the frequency a device states: the default when it
// states none (or a rate that is no rate: 0 or negative), else the stated
// rate within [kMinPollingFrequency, kMaxPollingFrequency]. Polling faster
// than the sensor measures only reads its last value again, so a device
// stating 1e9 Hz must not spin the main thread; a rate below 1 Hz would
// leave the detector deaf for seconds.
double PollingFrequency(std::optional<double> stated) {
  if (!stated) return IioHeadingSource::kDefaultSamplingFrequency;
  double hertz = *stated;
  if (!(hertz > 0)) {
    PlatformLog("IioHeadingSource: sampling frequency %g is no rate; polling at %g Hz", hertz,
                IioHeadingSource::kDefaultSamplingFrequency);
    return IioHeadingSource::kDefaultSamplingFrequency;
  }
  double bounded = std::clamp(hertz, IioHeadingSource::kMinPollingFrequency,
                              IioHeadingSource::kMaxPollingFrequency);
  if (bounded != hertz) {
    PlatformLog("IioHeadingSource: sampling frequency %g Hz; polling at %g Hz", hertz, bounded);
  }
  return bounded;
}

// The device number of "iio:deviceN", or nothing for other names.
std::optional<unsigned long> DeviceNumber(const std::string& name) {
  std::string_view prefix(kDevicePrefix);
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  unsigned long number = 0;
  const char* begin = name.data() + prefix.size();
  const char* end = name.data() + name.size();
  auto [stop, error] = std::from_chars(begin, end, number);
  if (stop != end || error != std::errc()) return std::nullopt;
  return number;
}

}  // namespace

IioHeadingSource::IioHeadingSource(std::shared_ptr<MainQueue> queue, std::string sysfsRoot)
    : queue_(std::move(queue)) {
  findDevice(sysfsRoot);
}

IioHeadingSource::~IioHeadingSource() {
  if (timerPending_) queue_->cancelTimer(timer_);
}

void IioHeadingSource::findDevice(const std::string& sysfsRoot) {
  std::vector<std::pair<unsigned long, std::filesystem::path>> devices;
  std::error_code error;
  for (std::filesystem::directory_iterator it(sysfsRoot, error), end; !error && it != end;
       it.increment(error)) {
    if (auto number = DeviceNumber(it->path().filename().string()))
      devices.emplace_back(*number, it->path());
  }
  std::sort(devices.begin(), devices.end());

  for (const auto& [number, directory] : devices) {
    bool hasAllAxes = true;
    for (const char* axis : kAxisNames) {
      hasAllAxes =
          hasAllAxes && IsRegularFile(directory / (std::string("in_magn_") + axis + "_raw"));
    }
    if (!hasAllAxes) continue;

    devicePath_ = directory.string();
    std::string name;
    if (ReadAttribute((directory / "name").string(), name) == 0) name_ = Trimmed(name);

    std::optional<double> sharedOffset =
        ReadOptionalNumber((directory / "in_magn_offset").string());
    std::optional<double> sharedScale = ReadOptionalNumber((directory / "in_magn_scale").string());
    for (int i = 0; i < 3; ++i) {
      std::string prefix = (directory / (std::string("in_magn_") + kAxisNames[i])).string();
      axes_[i].rawPath = prefix + "_raw";
      axes_[i].offset = ReadOptionalNumber(prefix + "_offset").value_or(sharedOffset.value_or(0.0));
      axes_[i].scale = ReadOptionalNumber(prefix + "_scale").value_or(sharedScale.value_or(1.0));
    }

    std::optional<double> frequency =
        ReadOptionalNumber((directory / "in_magn_sampling_frequency").string());
    if (!frequency) frequency = ReadOptionalNumber((directory / "sampling_frequency").string());
    frequency_ = PollingFrequency(frequency);
    return;
  }
}

void IioHeadingSource::firstSubscriberArrived() {
  if (!headingAvailable() || polling_) return;
  polling_ = true;
  readsFailing_ = false;
  nextDeadline_ = queue_->now();
  if (!timerPending_) schedulePoll(0);
}

void IioHeadingSource::lastSubscriberLeft() { stopPolling(); }

void IioHeadingSource::stopPolling() {
  polling_ = false;
  if (timerPending_) {
    queue_->cancelTimer(timer_);
    timerPending_ = false;
  }
}

void IioHeadingSource::schedulePoll(double delaySeconds) {
  timerPending_ = true;
  timer_ = queue_->postAfter(delaySeconds, [this] {
    timerPending_ = false;
    poll();
  });
}

void IioHeadingSource::poll() {
  if (!polling_) return;

  double field[3];
  bool complete = true;
  for (int i = 0; i < 3 && complete; ++i) {
    const Axis& axis = axes_[i];
    std::string text;
    int error = ReadAttribute(axis.rawPath, text);
    if (error == EACCES || error == EPERM) {
      PlatformLog("IioHeadingSource: permission denied reading %s; stopping", axis.rawPath.c_str());
      stopPolling();
      publishError(kLocationErrorDenied);
      return;
    }
    std::optional<double> raw = error == 0 ? ParseDecimal(text) : std::nullopt;
    if (!raw) {
      if (!readsFailing_) {
        std::string why = error != 0 ? ErrnoText(error) : "no number in \"" + Trimmed(text) + "\"";
        PlatformLog("IioHeadingSource: cannot read %s (%s); skipping samples until reads succeed",
                    axis.rawPath.c_str(), why.c_str());
      }
      readsFailing_ = true;
      complete = false;
      break;
    }
    field[i] = (*raw + axis.offset) * axis.scale * kMicroteslaPerGauss;
  }
  // A reading beyond a double after scaling is as garbled as no number.
  if (complete &&
      !(std::isfinite(field[0]) && std::isfinite(field[1]) && std::isfinite(field[2]))) {
    if (!readsFailing_) {
      PlatformLog(
          "IioHeadingSource: reading (%g, %g, %g) uT is out of range; skipping samples "
          "until reads succeed",
          field[0], field[1], field[2]);
    }
    readsFailing_ = true;
    complete = false;
  }
  if (complete) {
    readsFailing_ = false;
    publish(Heading{field[0], field[1], field[2], queue_->now()});
  }

  // A delegate may have stopped (and restarted) updates during publish().
  if (!polling_ || timerPending_) return;
  double period = 1.0 / frequency_;
  double now = queue_->now();
  nextDeadline_ += period;
  // Keep a steady rate, but after a stall start afresh rather than catch up.
  if (nextDeadline_ < now) nextDeadline_ = now;
  schedulePoll(nextDeadline_ - now);
}

}  // namespace humvolt
