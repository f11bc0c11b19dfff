#pragma once

#include <memory>

#include "app/gtk/ScreenPage.hpp"

namespace humvolt {

class SetupViewController;

// The setup screen in the window (layout "setup.ui"): the sound picker, the
// sound-or-vibration and theme segments, the sensitivity slider, the e-mail
// field with its two toggles, and "Done" (save, then close). Main thread only.
class SetupPage final : public ScreenPage {
 public:
  SetupPage(std::shared_ptr<SetupViewController> screen, Changed changed);
};

}  // namespace humvolt
