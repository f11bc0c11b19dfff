#pragma once

#include <memory>

#include "app/gtk/ScreenPage.hpp"

namespace humvolt {

class PreferencesViewController;

// The preferences screen in the window (layout "preferences.ui"): a header
// bar made from the screen's navigation bar (its title and "Dismiss") over
// the screen's table as a libadwaita preferences page. Main thread only.
class PreferencesPage final : public ScreenPage {
 public:
  PreferencesPage(std::shared_ptr<PreferencesViewController> screen, Changed changed);
};

}  // namespace humvolt
