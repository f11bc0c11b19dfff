#pragma once

#include <atomic>
#include <optional>

#include "platform/services/Device.hpp"

namespace humvolt {

// A device whose multitasking answer tests choose: yes (as on Linux, the
// default), no, or no answer at all. Thread-safe.
class FakeDevice final : public Device {
 public:
  std::optional<bool> multitaskingSupported() const override {
    int answer = answer_;
    if (answer < 0) return std::nullopt;
    return answer == 1;
  }
  void setMultitaskingSupported(std::optional<bool> answer) {
    answer_ = answer ? (*answer ? 1 : 0) : -1;
  }

 private:
  std::atomic<int> answer_{1};  // -1 no answer, 0 no, 1 yes
};

}  // namespace humvolt
