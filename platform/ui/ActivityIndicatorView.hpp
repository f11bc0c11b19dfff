#pragma once

#include "platform/ui/View.hpp"

namespace humvolt {

// A busy indicator (the spinning wheel): animating or not, and like any view
// hidden or not. Main thread only.
class ActivityIndicatorView : public View {
 public:
  bool isAnimating() const { return animating_; }
  void startAnimating() { animating_ = true; }
  void stopAnimating() { animating_ = false; }

 private:
  bool animating_ = false;
};

}  // namespace humvolt
