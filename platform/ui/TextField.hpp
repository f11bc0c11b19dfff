#pragma once

#include <string>

#include "platform/ui/View.hpp"

namespace humvolt {

// A one-line editable text field. While it is the first responder the
// keyboard shows. Main thread only.
class TextField : public View {
 public:
  const std::string& text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }

  bool isFirstResponder() const { return firstResponder_; }
  void becomeFirstResponder() { firstResponder_ = true; }
  void resignFirstResponder() { firstResponder_ = false; }

 private:
  std::string text_;
  bool firstResponder_ = false;
};

}  // namespace humvolt
