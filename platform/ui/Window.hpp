#pragma once

#include <memory>

#include "platform/ui/ScreenController.hpp"

namespace humvolt {

// The application window: it shows one root screen. Main thread only.
class Window {
 public:
  // Loads `screen` and brings it on screen (will appear, did appear).
  void setRootViewController(std::shared_ptr<ScreenController> screen) {
    root_ = std::move(screen);
    if (!root_) return;
    root_->loadViewIfNeeded();
    root_->viewWillAppear(false);
    root_->viewDidAppear(false);
  }
  const std::shared_ptr<ScreenController>& rootViewController() const { return root_; }

  // The screen on top: the root, or the last one presented over it.
  std::shared_ptr<ScreenController> topScreen() const {
    std::shared_ptr<ScreenController> top = root_;
    while (top && top->presentedViewController()) top = top->presentedViewController();
    return top;
  }

 private:
  std::shared_ptr<ScreenController> root_;
};

}  // namespace humvolt
