#pragma once

#include <memory>
#include <vector>

#include "platform/ui/NavigationItem.hpp"
#include "platform/ui/Rect.hpp"
#include "platform/ui/View.hpp"

namespace humvolt {

// A bar with a stack of navigation items; the top one is shown. Main thread only.
class NavigationBar : public View {
 public:
  explicit NavigationBar(Rect frame) : frame_(frame) { setSize(frame.width, frame.height); }

  const Rect& frame() const { return frame_; }
  void pushNavigationItem(std::shared_ptr<NavigationItem> item, bool animated) {
    items_.push_back(std::move(item));
  }
  const std::vector<std::shared_ptr<NavigationItem>>& items() const { return items_; }
  std::shared_ptr<NavigationItem> topItem() const {
    return items_.empty() ? nullptr : items_.back();
  }

 private:
  Rect frame_;
  std::vector<std::shared_ptr<NavigationItem>> items_;
};

}  // namespace humvolt
