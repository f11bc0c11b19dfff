#pragma once

#include <functional>
#include <string>

namespace humvolt {

// A titled button on a navigation bar. Its action (the target and selector)
// runs when the user presses it. Main thread only.
class BarButtonItem {
 public:
  enum class Style { kPlain, kBordered, kDone };

  BarButtonItem(std::string title, Style style, std::function<void()> action)
      : title_(std::move(title)), style_(style), action_(std::move(action)) {}

  const std::string& title() const { return title_; }
  Style style() const { return style_; }
  void press() const {
    if (action_) action_();
  }

 private:
  std::string title_;
  Style style_;
  std::function<void()> action_;
};

}  // namespace humvolt
