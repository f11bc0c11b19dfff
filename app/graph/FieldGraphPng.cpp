/*
 * Renders the field graph screen into a PNG. The GraphView draws itself at its own size onto a
 * Cairo canvas kCaptionHeight points taller, and a light gray strip below the chart spells out the
 * four read-outs. Errors come back as text, and the result is empty on success.
 */
#include "app/graph/FieldGraphPng.hpp"

#include <cmath>

#include "platform/linux/CairoDrawingContext.hpp"

namespace humvolt {
namespace {

constexpr double kCaptionHeight = 28;

std::string LabelText(const std::shared_ptr<Label>& label) {
  return label ? label->text() : std::string();
}

}  // namespace

std::string WriteFieldGraphPng(const FieldGraphViewController& screen, const std::string& path) {
  const std::shared_ptr<GraphView>& graph = screen.graphView();
  if (!graph) return "the field graph has been unloaded";
  int width = static_cast<int>(std::ceil(graph->width()));
  int graphHeight = static_cast<int>(std::ceil(graph->height()));
  if (width <= 0 || graphHeight <= 0) return "the field graph has no size";

  // A 320 by 240 chart gives a 320 by 268 canvas. The chart fills rows 0 to 239 and the caption
  // fills the 28 rows under it.
  CairoDrawingContext canvas(width, graphHeight + static_cast<int>(kCaptionHeight));
  graph->drawRect(canvas);

  canvas.fillRect(0, graphHeight, width, kCaptionHeight, 0.93, 0.93, 0.93);
  canvas.saveGState();
  canvas.setGrayStrokeColor(0.1, 1.0);
  // With labels 3.0, 4.0, 12.0 and 13.0 this reads "x 3.0   y 4.0   z 12.0   |B| 13.0 uT". A null
  // label leaves its slot empty.
  std::string caption = "x " + LabelText(screen.xLabel()) + "   y " + LabelText(screen.yLabel()) +
                        "   z " + LabelText(screen.zLabel()) + "   |B| " +
                        LabelText(screen.magnitudeLabel()) + " uT";
  canvas.showText(8, graphHeight + kCaptionHeight - 9, 13, caption);
  canvas.restoreGState();

  std::string error = canvas.writeToPng(path);
  if (!error.empty()) return "cannot write " + path + ": " + error;
  return {};
}

}  // namespace humvolt
