/*
 * Finds the first input event device that offers force-feedback rumble, uploads one rumble effect
 * to it, plays that effect on vibrate(), and removes the effect and closes the device on
 * destruction. The constructor tries sorted candidates until open() succeeds; only a full success
 * sets fd_, effectId_ and devicePath_.
 */
#include "platform/linux/ForceFeedbackVibrator.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

namespace humvolt {
namespace {

constexpr size_t kLongBits = sizeof(unsigned long) * 8;

// With 64-bit longs, bit 80 is bit 16 of word 1.
bool TestBit(const std::vector<unsigned long>& bits, unsigned bit) {
  return (bits[bit / kLongBits] >> (bit % kLongBits)) & 1u;
}

}  // namespace

ForceFeedbackVibrator::ForceFeedbackVibrator(std::string inputRoot) {
  std::error_code error;
  std::vector<std::string> candidates;
  for (const auto& entry : std::filesystem::directory_iterator(inputRoot, error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("event", 0) == 0) candidates.push_back(entry.path().string());
  }
  // event2 before event10.
  std::sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
    // Shorter names sort first, then by text: "event2" (6 characters) precedes "event10" (7).
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  for (const std::string& path : candidates) {
    if (open(path)) return;
  }
}

ForceFeedbackVibrator::~ForceFeedbackVibrator() {
  if (fd_ < 0) return;
  if (effectId_ >= 0) ioctl(fd_, EVIOCRMFF, effectId_);
  close(fd_);
}

bool ForceFeedbackVibrator::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // Enough words to hold every force-feedback bit up to FF_CNT.
  std::vector<unsigned long> features(FF_CNT / kLongBits + 1, 0);
  if (ioctl(fd, EVIOCGBIT(EV_FF, features.size() * sizeof(unsigned long)), features.data()) < 0 ||
      !TestBit(features, FF_RUMBLE)) {
    close(fd);
    return false;
  }
  ff_effect effect;
  std::memset(&effect, 0, sizeof effect);
  effect.type = FF_RUMBLE;
  effect.id = -1;
  effect.u.rumble.strong_magnitude = 0xC000;
  effect.u.rumble.weak_magnitude = 0;
  effect.replay.length = kBuzzMilliseconds;
  // Each failure closes fd and leaves the members untouched, so the next candidate can be tried.
  if (ioctl(fd, EVIOCSFF, &effect) < 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  effectId_ = effect.id;
  devicePath_ = path;
  return true;
}

void ForceFeedbackVibrator::vibrate() {
  if (fd_ < 0) return;
  input_event play;
  std::memset(&play, 0, sizeof play);
  play.type = EV_FF;
  play.code = static_cast<unsigned short>(effectId_);
  // A value of 1 plays the effect once.
  play.value = 1;
  // A buzz that cannot be written is simply not felt.
  [[maybe_unused]] ssize_t written = write(fd_, &play, sizeof play);
}

}  // namespace humvolt
