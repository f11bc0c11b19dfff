#pragma once

#include <gtkmm/drawingarea.h>

#include <functional>
#include <memory>

#include "platform/gtk/ViewBinding.hpp"
#include "platform/ui/DrawingContext.hpp"

namespace humvolt {

// A custom-drawn view on a Gtk::DrawingArea. `draw` is the view's drawing
// pass, given a context over the area and its size in points (the view
// takes that size); `version` tells whether the view has changed since it
// was last drawn (a redraw is queued when it differs). Main thread only.
class DrawingBinding final : public ViewBinding {
 public:
  using Draw = std::function<void(DrawingContext& context, double width, double height)>;
  using Version = std::function<unsigned long()>;

  DrawingBinding(std::shared_ptr<View> view, Gtk::DrawingArea& widget, Draw draw, Version version);
  ~DrawingBinding() override;
  void refresh() override;

 private:
  std::shared_ptr<View> view_;
  Gtk::DrawingArea& widget_;
  Draw draw_;
  Version version_;
  unsigned long drawnVersion_ = 0;
};

}  // namespace humvolt
