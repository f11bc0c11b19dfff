/*
 * Connects a view's drawing pass to a Gtk::DrawingArea: GTK's draw callback gives the view its
 * size and draws through a wrapped Cairo context, and refresh() queues a redraw only when the
 * version changes.
 */
#include "platform/gtk/DrawingBinding.hpp"

#include "platform/gtk/BorrowedCairoContext.hpp"

namespace humvolt {

DrawingBinding::DrawingBinding(std::shared_ptr<View> view, Gtk::DrawingArea& widget, Draw draw,
                               Version version)
    : ViewBinding(view, widget),
      view_(std::move(view)),
      widget_(widget),
      draw_(std::move(draw)),
      version_(std::move(version)) {
  widget_.set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    view_->setSize(width, height);
    BorrowedCairoContext context(cr->cobj());
    draw_(context, width, height);
  });
  drawnVersion_ = version_();
  refresh();
}

DrawingBinding::~DrawingBinding() {
  // The callback captures this, so it is removed before a widget that outlives the binding can
  // draw again.
  gtk_drawing_area_set_draw_func(widget_.gobj(), nullptr, nullptr, nullptr);
}

void DrawingBinding::refresh() {
  refreshView(*view_, widget_);
  unsigned long version = version_();
  if (version == drawnVersion_) return;
  drawnVersion_ = version;
  widget_.queue_draw();
}

}  // namespace humvolt
