/*
 * Drives one kernel LED as torch: setTorchMode writes either 0 or the LED's max_brightness into
 * its "brightness" file, reading max_brightness afresh on each switch-on. lockForConfiguration
 * only checks that "brightness" opens for writing. The locked flag and both modes are plain state
 * that the accessors report back.
 */
#include "platform/linux/LedCaptureDevice.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "platform/Log.hpp"
#include "platform/linux/PosixFile.hpp"

namespace humvolt {
namespace {

// The LED's full brightness; 1 (plain on) when it cannot be read.
long MaxBrightness(const std::string& directory) {
  std::string text;
  // A missing or unreadable max_brightness falls back to 1, a level that any LED takes as plain
  // on.
  if (ReadFileContents(directory + "/max_brightness", text) != 0) return 1;
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return 1;
  long value = 0;
  auto [stop, error] = std::from_chars(text.data() + begin, text.data() + text.size(), value);
  // sysfs ends the value with a newline, so trailing blanks, CR and LF are allowed: "255\n" gives
  // 255, while "25x", "0" or "-1" all give 1.
  bool restIsBlank = text.find_first_not_of(" \t\r\n", static_cast<size_t>(stop - text.data())) ==
                     std::string::npos;
  if (error != std::errc() || !restIsBlank || value <= 0) return 1;
  return value;
}

}  // namespace

LedCaptureDevice::LedCaptureDevice(std::string ledDirectory)
    : directory_(std::move(ledDirectory)) {}

std::string LedCaptureDevice::name() const {
  return std::filesystem::path(directory_).filename().string();
}

bool LedCaptureDevice::lockForConfiguration() {
  std::string brightness = directory_ + "/brightness";
  int fd = ::open(brightness.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    PlatformLog("LedCaptureDevice: cannot configure %s: %s", brightness.c_str(),
                ErrnoText(errno).c_str());
    return false;
  }
  ::close(fd);
  locked_ = true;
  return true;
}

void LedCaptureDevice::setTorchMode(unsigned mode) {
  // The mode is recorded before the write, so torchMode() reports it even when the write fails;
  // any mode other than kTorchModeOff means full brightness.
  torchMode_ = mode;
  long level = mode == kTorchModeOff ? 0 : MaxBrightness(directory_);
  std::string brightness = directory_ + "/brightness";
  if (int error = WriteFileContents(brightness, std::to_string(level) + "\n"); error != 0) {
    PlatformLog("LedCaptureDevice: cannot write %ld to %s: %s", level, brightness.c_str(),
                ErrnoText(error).c_str());
  }
}

}  // namespace humvolt
