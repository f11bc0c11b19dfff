#pragma once

#include <string>

#include "platform/ui/View.hpp"

namespace humvolt {

// A one-line text label. setCount() counts setText() calls so an observer can
// tell whether a text was set during an event. Main thread only.
class Label : public View {
 public:
  const std::string& text() const { return text_; }
  void setText(std::string text) {
    text_ = std::move(text);
    ++setCount_;
  }
  unsigned long setCount() const { return setCount_; }

 private:
  std::string text_;
  unsigned long setCount_ = 0;
};

}  // namespace humvolt
