#pragma once

#include <memory>

#include "app/gtk/ScreenPage.hpp"

namespace humvolt {

class Bundle;
class ViewController;

// The detector in the window (layout "detector.ui"): the lamp, the read-out,
// the needle on its dial or the bulb, the calibration messages, the
// calibrate and torch buttons and the sensitivity slider, and the header's
// graph, setup and preferences buttons. Main thread only.
class DetectorPage final : public ScreenPage {
 public:
  DetectorPage(std::shared_ptr<ViewController> screen, const Bundle& bundle, Changed changed);
};

}  // namespace humvolt
