/*
 * Runs the load, present and dismiss sequences of the base screen, calling the appearance hooks in
 * the order the header gives. The presenting screen holds the presented one strongly, and the
 * presented one points back weakly.
 */
#include "platform/ui/ScreenController.hpp"

#include "platform/Platform.hpp"

namespace humvolt {

void ScreenController::loadViewIfNeeded() {
  if (viewLoaded_) return;
  // Set before viewDidLoad so a call from inside viewDidLoad does not load again.
  viewLoaded_ = true;
  viewDidLoad();
}

void ScreenController::presentViewController(std::shared_ptr<ScreenController> screen, bool animated,
                                             std::function<void()> completion) {
  if (!screen || presented_) return;
  presented_ = screen;
  // Weak, so presenter and presented do not keep each other alive.
  screen->presenting_ = weak_from_this();
  screen->loadViewIfNeeded();
  screen->viewWillAppear(animated);
  viewWillDisappear(animated);
  screen->viewDidAppear(animated);
  viewDidDisappear(animated);
  if (completion) completion();
}

void ScreenController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  if (!presented_) {
    // A screen that neither presents nor is presented does nothing, and its completion never runs.
    if (auto presenting = presenting_.lock()) {
      presenting->dismissViewControllerAnimated(animated, std::move(completion));
    }
    return;
  }
  std::shared_ptr<ScreenController> leaving = std::move(presented_);
  presented_.reset();
  leaving->viewWillDisappear(animated);
  viewWillAppear(animated);
  leaving->viewDidDisappear(animated);
  viewDidAppear(animated);
  leaving->presenting_.reset();
  // The leaving screen may be the caller; let it finish before it is freed.
  Platform::current().mainQueue->post([leaving = std::move(leaving)]() mutable { leaving.reset(); });
  if (completion) completion();
}

}  // namespace humvolt
