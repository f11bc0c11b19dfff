#pragma once

#include <functional>
#include <string>
#include <vector>

namespace humvolt {

// A modal alert: a title, an optional message, a cancel button (index 0) and
// further buttons (indexes 1, 2, ...).
struct Alert {
  std::string title;
  std::string message;
  std::string cancelButton;
  std::vector<std::string> otherButtons;
  bool operator==(const Alert&) const = default;
};

// Shows alerts. The answer callback (may be empty: no delegate) receives the
// chosen button's index on the main thread. Main thread only.
class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  virtual void show(const Alert& alert, std::function<void(int buttonIndex)> onAnswer) = 0;
};

}  // namespace humvolt
