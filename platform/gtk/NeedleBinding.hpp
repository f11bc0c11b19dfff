#pragma once

#include <cairo.h>
#include <gtkmm/drawingarea.h>

#include <memory>
#include <string>

#include "platform/gtk/ViewBinding.hpp"
#include "platform/ui/ImageView.hpp"

namespace humvolt {

// An ImageView whose layer the screen rotates (the detector's needle), drawn
// on a Gtk::DrawingArea: a dial, and the image turned by the view's rotation
// about the centre (0 points up, pi points down). Each rotation animation the
// screen adds plays from its start to its end angle over its duration.
// `fallbackImagePath` is drawn while the view has no image of its own (the
// layout's image). Main thread only.
class NeedleBinding final : public ViewBinding {
 public:
  NeedleBinding(std::shared_ptr<ImageView> needle, Gtk::DrawingArea& widget,
                std::string fallbackImagePath);
  ~NeedleBinding() override;
  void refresh() override;

  // The angle drawn now, in radians.
  double shownAngle() const { return shownAngle_; }

 private:
  void draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock);

  std::shared_ptr<ImageView> needle_;
  Gtk::DrawingArea& widget_;
  std::string fallbackImagePath_;
  std::string loadedPath_;
  cairo_surface_t* image_ = nullptr;

  unsigned long animationsSeen_ = 0;
  double shownAngle_ = 0;
  double animationFrom_ = 0;
  double animationTo_ = 0;
  double animationSeconds_ = 0;
  gint64 animationStart_ = -1;  // frame time in microseconds; -1: not animating
  guint tickId_ = 0;
};

}  // namespace humvolt
