#pragma once

#include <functional>
#include <memory>
#include <string>

namespace humvolt {

// The base of every screen (the platform's view controller): a view that is
// loaded once, appearance callbacks, and modal presentation.
//
// Presentation is synchronous and in the platform's order. Presenting B over
// A: B loads if needed, B will appear, A will disappear, B did appear, A did
// disappear, completion. Dismissing B: B will disappear, A will appear, B did
// disappear, A did appear, completion. A screen owns the screen it presents;
// a dismissed screen is released on the next turn of the main queue, so a
// screen may dismiss itself from one of its own actions.
//
// Main thread only.
class ScreenController : public std::enable_shared_from_this<ScreenController> {
 public:
  virtual ~ScreenController() = default;

  // Loads the view (runs viewDidLoad) the first time it is called.
  void loadViewIfNeeded();
  bool isViewLoaded() const { return viewLoaded_; }

  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) {}
  virtual void viewDidAppear(bool animated) {}
  virtual void viewWillDisappear(bool animated) {}
  virtual void viewDidDisappear(bool animated) {}

  // Presents `screen` modally over this one. Does nothing when this screen
  // already presents one or `screen` is null.
  void presentViewController(std::shared_ptr<ScreenController> screen, bool animated,
                             std::function<void()> completion);

  // Called on the presenting screen, dismisses the screen it presents; called
  // on a presented screen, asks its presenting screen to dismiss it.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion);

  std::shared_ptr<ScreenController> presentingViewController() const { return presenting_.lock(); }
  const std::shared_ptr<ScreenController>& presentedViewController() const { return presented_; }

  // The identifier this screen was instantiated with ("" when made directly).
  const std::string& storyboardIdentifier() const { return identifier_; }
  void setStoryboardIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

 private:
  bool viewLoaded_ = false;
  std::weak_ptr<ScreenController> presenting_;
  std::shared_ptr<ScreenController> presented_;
  std::string identifier_;
  std::string title_;
};

}  // namespace humvolt
