#pragma once

#include <memory>
#include <string>

#include "platform/ui/BarButtonItem.hpp"

namespace humvolt {

// What a navigation bar shows for one screen: a title and a left button.
// Main thread only.
class NavigationItem {
 public:
  NavigationItem() = default;
  explicit NavigationItem(std::string title) : title_(std::move(title)) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::shared_ptr<BarButtonItem>& leftBarButtonItem() const { return left_; }
  void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) { left_ = std::move(item); }

 private:
  std::string title_;
  std::shared_ptr<BarButtonItem> left_;
};

}  // namespace humvolt
