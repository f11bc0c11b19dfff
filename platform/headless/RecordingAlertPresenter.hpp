#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "platform/ui/Alert.hpp"

namespace humvolt {

// Records every alert shown; a test or the command line answers the oldest
// open one with answer(). Main thread only.
class RecordingAlertPresenter final : public AlertPresenter {
 public:
  void show(const Alert& alert, std::function<void(int)> onAnswer) override {
    shown_.push_back(alert);
    open_.push_back(std::move(onAnswer));
  }

  const std::vector<Alert>& shown() const { return shown_; }
  size_t openCount() const { return open_.size(); }

  // Chooses button `index` on the oldest open alert. False when none is open.
  bool answer(int index) {
    if (open_.empty()) return false;
    std::function<void(int)> onAnswer = std::move(open_.front());
    open_.pop_front();
    if (onAnswer) onAnswer(index);
    return true;
  }

 private:
  std::vector<Alert> shown_;
  std::deque<std::function<void(int)>> open_;
};

}  // namespace humvolt
