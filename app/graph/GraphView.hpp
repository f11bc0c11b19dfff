#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/ui/DrawingContext.hpp"
#include "platform/ui/Rect.hpp"
#include "platform/ui/View.hpp"

namespace humvolt {

// A strip chart of the last 150 field strengths (microtesla): a ring buffer
// and the drawing of its grid and trace. 0 uT lies on the centre line and
// 128 uT at the top edge; larger values are drawn beyond it (no clipping).
// The oldest value is drawn at the left edge, the newest at the right.
//
// Owned by the field graph screen. Main thread only.
class GraphView : public View {
 public:
  static constexpr std::size_t kHistoryLength = 150;
  using Entry = std::array<double, 3>;

  // Writes the vector's length into component 0 of the next ring entry and
  // asks for a redraw.
  void updateHistoryWithX(double x, double y, double z);

  // The drawing pass: grid, then the component-0 trace from the oldest entry,
  // drawn without antialiasing, into `context` (the current drawing context)
  // over the view's bounds.
  void drawRect(DrawingContext& context) const;

  // Eight light lines at +-10..40 % of the height around a darker centre line.
  void drawGraphInContext(DrawingContext& context, const Rect& bounds) const;

  // The trace of `component` (0 red, 1 green, 2 blue; others draw black),
  // starting at ring position `startIndex`.
  void drawHistory(std::size_t component, std::uint64_t startIndex, DrawingContext& context,
                   const Rect& bounds) const;

  std::uint64_t nextIndex() const { return nextIndex_; }
  const std::array<Entry, kHistoryLength>& history() const { return history_; }

  Rect bounds() const { return Rect{0, 0, width(), height()}; }

  // Redraw requests: set by updates, cleared by the drawing pass.
  void setNeedsDisplay() { needsDisplay_ = true; }
  bool needsDisplay() const { return needsDisplay_; }
  // Draws into `context` if a redraw was requested; returns whether it drew.
  bool displayIfNeeded(DrawingContext& context);

 private:
  std::uint64_t nextIndex_ = 0;                  // ring position of the next write
  std::array<Entry, kHistoryLength> history_{};  // all zeros at start
  bool needsDisplay_ = false;
};

}  // namespace humvolt
