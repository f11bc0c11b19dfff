#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/BuilderOutlets.hpp"
#include "platform/gtk/ControlBinding.hpp"
#include "platform/ui/ScreenController.hpp"

namespace Gtk {
class Widget;
}

namespace humvolt {

class Bundle;

// One screen in the window: its layout (a GtkBuilder resource whose ids
// are the screen's outlet names) and the bindings that tie the layout's
// widgets to the screen's controls and actions. The screen's class and logic
// are the same as headless; the page only shows them.
//
// `changed` runs after every user gesture the page handed to the screen, so
// the window can bring every page in line (it must not run synchronously
// into a page's destruction: the window defers it).
//
// Owned by the window while its screen is on the window's stack. Main
// thread only.
class ScreenPage {
 public:
  using Changed = std::function<void()>;

  // The page for `screen` (already loaded), or null for a screen the window
  // has no layout for. Throws BuilderOutlets::LayoutError for a layout that
  // does not match its screen.
  static std::unique_ptr<ScreenPage> forScreen(const std::shared_ptr<ScreenController>& screen,
                                               const Bundle& bundle, Changed changed);

  virtual ~ScreenPage();

  const std::shared_ptr<ScreenController>& screen() const { return screen_; }
  Gtk::Widget& widget() const { return *root_; }
  // Brings every widget in line with its control.
  void refresh();

  // The layout's widget with that id (checked like an outlet).
  template <typename Widget>
  Widget& outlet(const std::string& id) const {
    return outlets_.outlet<Widget>(id);
  }

 protected:
  ScreenPage(std::shared_ptr<ScreenController> screen, const std::string& layout, Changed changed);

  void bind(std::unique_ptr<ControlBinding> binding) { bindings_.push_back(std::move(binding)); }
  // `run`, then tells the window something changed.
  std::function<void()> action(std::function<void()> run) const;

 private:
  BuilderOutlets outlets_;  // first: its widgets outlive the bindings
  std::shared_ptr<ScreenController> screen_;
  Changed changed_;
  Gtk::Widget* root_ = nullptr;
  std::vector<std::unique_ptr<ControlBinding>> bindings_;
};

}  // namespace humvolt
