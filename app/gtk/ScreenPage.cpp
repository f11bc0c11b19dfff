/*
 * Picks the page class for a screen and holds what every page shares: the loaded layout, its
 * bindings, and the wrapper that reports each user gesture to the window. Pages bind in their
 * constructors and call refresh once at the end. Destruction clears the bindings before the
 * layout's widgets go.
 */
#include "app/gtk/ScreenPage.hpp"

#include <gtkmm/box.h>

#include "app/detector/ViewController.hpp"
#include "app/graph/FieldGraphViewController.hpp"
#include "app/gtk/DetectorPage.hpp"
#include "app/gtk/FieldGraphPage.hpp"
#include "app/gtk/MoreAppsPage.hpp"
#include "app/gtk/PreferencesPage.hpp"
#include "app/gtk/SetupPage.hpp"
#include "app/moreapps/MoreAppsViewController.hpp"
#include "app/settings/PreferencesViewController.hpp"
#include "app/settings/SetupViewController.hpp"

namespace humvolt {

std::unique_ptr<ScreenPage> ScreenPage::forScreen(const std::shared_ptr<ScreenController>& screen,
                                                  const Bundle& bundle, Changed changed) {
  // Screens are tried in order by their dynamic type, and the first match wins. A screen of none
  // of these types gets null, so the window shows no page for it.
  if (auto detector = std::dynamic_pointer_cast<ViewController>(screen))
    return std::make_unique<DetectorPage>(detector, bundle, std::move(changed));
  if (auto graph = std::dynamic_pointer_cast<FieldGraphViewController>(screen))
    return std::make_unique<FieldGraphPage>(graph, std::move(changed));
  if (auto setup = std::dynamic_pointer_cast<SetupViewController>(screen))
    return std::make_unique<SetupPage>(setup, std::move(changed));
  if (auto preferences = std::dynamic_pointer_cast<PreferencesViewController>(screen))
    return std::make_unique<PreferencesPage>(preferences, std::move(changed));
  if (auto moreApps = std::dynamic_pointer_cast<MoreAppsViewController>(screen))
    return std::make_unique<MoreAppsPage>(moreApps, std::move(changed));
  return nullptr;
}

ScreenPage::ScreenPage(std::shared_ptr<ScreenController> screen, const std::string& layout,
                       Changed changed)
    : outlets_("/org/humvolt/Humvolt/" + layout),
      screen_(std::move(screen)),
      changed_(std::move(changed)) {
  // Every layout needs a box with the id "page", which widget() returns as the page's root.
  root_ = &outlets_.outlet<Gtk::Box>("page");
}

ScreenPage::~ScreenPage() {
  // The bindings go first, while the widgets they hold still exist.
  bindings_.clear();
}

void ScreenPage::refresh() {
  for (const auto& binding : bindings_) binding->refresh();
}

std::function<void()> ScreenPage::action(std::function<void()> run) const {
  // The callback is copied into the action so the action can call it without reaching back into
  // the page. run goes first, so the window sees the screen already changed.
  Changed changed = changed_;
  return [run = std::move(run), changed] {
    run();
    if (changed) changed();
  };
}

}  // namespace humvolt
