#pragma once

#include <string>

#include "platform/ui/View.hpp"

namespace humvolt {

// A push button with a title and a selected state. Main thread only.
class Button : public View {
 public:
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected) { selected_ = selected; }

 private:
  std::string title_;
  bool selected_ = false;
};

}  // namespace humvolt
