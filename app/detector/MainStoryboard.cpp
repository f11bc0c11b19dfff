/*
 * Registers a factory for each screen of the "Main" storyboard under its identifier, and names the
 * detector screen as the one instantiateInitialViewController builds. It must run before that
 * storyboard is used, which is why ApplicationMain calls it first.
 */
#include "app/detector/MainStoryboard.hpp"

#include <memory>

#include "app/detector/ViewController.hpp"
#include "app/graph/FieldGraphViewController.hpp"
#include "app/moreapps/MoreAppsViewController.hpp"
#include "app/settings/PreferencesViewController.hpp"
#include "app/settings/SetupViewController.hpp"
#include "platform/ui/Storyboard.hpp"

namespace humvolt {

void RegisterMainStoryboard() {
  std::shared_ptr<Storyboard> main = Storyboard::storyboardWithName("Main");

  // Each factory makes a fresh screen on every instantiation; none is cached here.
  main->registerViewController("ViewController", [] { return std::make_shared<ViewController>(); });
  // The initial screen is the detector, which ApplicationMain sets as the window's root.
  main->setInitialViewController("ViewController");
  main->registerViewController("FieldGraphViewController",
                               [] { return std::make_shared<FieldGraphViewController>(); });
  main->registerViewController("SetupViewController",
                               [] { return std::make_shared<SetupViewController>(); });
  main->registerViewController("PreferencesViewController",
                               [] { return std::make_shared<PreferencesViewController>(); });

  main->registerViewController("MoreAppsViewController",
                               [] { return std::make_shared<MoreAppsViewController>(); });
}

}  // namespace humvolt
