/*
 * Keeps a 150-slot ring of field strengths and draws it as a strip chart. updateHistoryWithX
 * stores the vector's length at nextIndex_ and flags a redraw. drawRect paints the grid and then
 * the trace, starting at nextIndex_, which is the oldest slot. displayIfNeeded is drawRect gated
 * on the redraw flag, and it clears that flag.
 */
#include "app/graph/GraphView.hpp"

#include <cmath>

namespace humvolt {

void GraphView::updateHistoryWithX(double x, double y, double z) {
  history_[nextIndex_][0] = std::sqrt(x * x + y * y + z * z);
  // After slot 149 the index wraps to 0, so each new value overwrites the oldest one.
  nextIndex_ = (nextIndex_ + 1) % kHistoryLength;
  setNeedsDisplay();
}

void GraphView::drawRect(DrawingContext& context) const {
  Rect bounds{0, 0, width(), height()};
  drawGraphInContext(context, bounds);
  context.setAllowsAntialiasing(false);
  drawHistory(0, nextIndex_, context, bounds);
  context.setAllowsAntialiasing(true);
}

bool GraphView::displayIfNeeded(DrawingContext& context) {
  if (!needsDisplay_) return false;
  needsDisplay_ = false;
  drawRect(context);
  return true;
}

void GraphView::drawGraphInContext(DrawingContext& context, const Rect& bounds) const {
  context.saveGState();
  context.setLineWidth(1.0);
  context.setGrayStrokeColor(0.6, 1.0);
  context.beginPath();

  const double mid = bounds.y + bounds.height * 0.5;
  const double right = bounds.x + bounds.width;
  // Whole-point levels plus half a point put the 1-point lines on pixel centres.
  auto pixelCentre = [](double level) { return std::round(static_cast<float>(level)) + 0.5; };
  // With a height of 240 the centre is 120, and i = 1 gives 144, which is drawn at 144.5. i = 0 is
  // skipped because the centre line is stroked separately in a darker gray.
  for (int i = -4; i <= 4; ++i) {
    if (i == 0) continue;
    double level = pixelCentre(mid + (i / 10.0) * bounds.height);
    context.moveToPoint(bounds.x, level);
    context.addLineToPoint(right, level);
  }
  context.strokePath();

  context.setGrayStrokeColor(0.25, 1.0);
  context.beginPath();
  double centre = pixelCentre(mid);
  context.moveToPoint(bounds.x, centre);
  context.addLineToPoint(right, centre);
  context.strokePath();
  context.restoreGState();
}

void GraphView::drawHistory(std::size_t component, std::uint64_t startIndex,
                            DrawingContext& context, const Rect& bounds) const {
  context.beginPath();
  const double mid = bounds.y + bounds.height * 0.5;
  for (std::size_t i = 0; i < kHistoryLength; ++i) {
    // Components beyond the entry's three have no data; they draw as 0.
    const Entry& entry = history_[(startIndex + i) % kHistoryLength];
    double value = component < entry.size() ? entry[component] : 0.0;
    // Slot i of 150 sits at i / 149 of the width, so the first slot lands on the left edge and the
    // 150th on the right edge.
    double px =
        static_cast<double>(static_cast<float>(i) / static_cast<float>(kHistoryLength - 1)) *
            bounds.width +
        bounds.x;
    // Screen y grows downward, so larger values go up. With a height of 240, a value of 64 lands
    // at 120 - 64 / 128 * 120 = 60.
    double py = mid + value * (-1.0 / 128.0) * bounds.height * 0.5;
    if (i == 0) {
      context.moveToPoint(px, py);
    } else {
      context.addLineToPoint(px, py);
    }
  }
  context.saveGState();
  context.setRGBStrokeColor(component == 0 ? 1.0 : 0.0, component == 1 ? 1.0 : 0.0,
                            component == 2 ? 1.0 : 0.0, 1.0);
  context.setLineWidth(2.0);
  context.strokePath();
  context.restoreGState();
}

}  // namespace humvolt
