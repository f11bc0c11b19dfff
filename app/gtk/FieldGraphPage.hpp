#pragma once

#include <memory>

#include "app/gtk/ScreenPage.hpp"

namespace humvolt {

class FieldGraphViewController;

// The field graph in the window (layout "graph.ui"): the strip chart drawn
// by the screen's GraphView, the x, y, z and length read-outs, and "Done".
// Main thread only.
class FieldGraphPage final : public ScreenPage {
 public:
  FieldGraphPage(std::shared_ptr<FieldGraphViewController> screen, Changed changed);
};

}  // namespace humvolt
