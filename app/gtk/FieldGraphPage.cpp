/*
 * Builds the field graph page from "graph.ui". Done dismisses the screen, and the drawing area
 * repaints through the GraphView's drawRect. The chart and the four labels are bound only while
 * the screen still has them, since an unloaded screen has dropped its controls.
 */
#include "app/gtk/FieldGraphPage.hpp"

#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "app/graph/FieldGraphViewController.hpp"
#include "platform/gtk/ButtonBinding.hpp"
#include "platform/gtk/DrawingBinding.hpp"
#include "platform/gtk/LabelBinding.hpp"

namespace humvolt {

FieldGraphPage::FieldGraphPage(std::shared_ptr<FieldGraphViewController> screen, Changed changed)
    : ScreenPage(screen, "graph.ui", std::move(changed)) {
  FieldGraphViewController* s = screen.get();
  bind(std::make_unique<ButtonBinding>(std::make_shared<Button>(), outlet<Gtk::Button>("done"),
                                       action([s] { s->dismissInfoViewController(); })));
  // The outlets are gone once the screen's view unloads; the widgets then stay as they were.
  if (s->graphView()) {
    std::shared_ptr<GraphView> graph = s->graphView();
    GraphView* g = graph.get();
    // The area's own width and height are ignored, and the chart draws over its own bounds. The
    // second lambda is the change token for this binding.
    bind(std::make_unique<DrawingBinding>(
        graph, outlet<Gtk::DrawingArea>("graphView"),
        [g](DrawingContext& context, double, double) { g->drawRect(context); },
        // Every update moves the ring's write position.
        [g] {
          // nextIndex stays below 150, so adding 1000 for a pending redraw keeps the two states
          // apart. For example, index 7 gives 7, or 1007 while a redraw is pending.
          return static_cast<unsigned long>(g->nextIndex()) + (g->needsDisplay() ? 1000 : 0);
        }));
  }
  const std::pair<const std::shared_ptr<Label>&, const char*> labels[] = {
      {s->xLabel(), "xLabel"},
      {s->yLabel(), "yLabel"},
      {s->zLabel(), "zLabel"},
      {s->magnitudeLabel(), "magnitudeLabel"}};
  for (const auto& [label, id] : labels) {
    // The widget is looked up even when its label is gone. In that case it is simply left unbound.
    Gtk::Label& widget = outlet<Gtk::Label>(id);
    if (label) bind(std::make_unique<LabelBinding>(label, widget));
  }
  refresh();
}

}  // namespace humvolt
