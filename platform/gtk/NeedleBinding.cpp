/*
 * Draws a dial and a rotated PNG needle on a drawing area and follows an ImageView's image and
 * rotation. refresh() reloads the surface when the image path changes and, when the view's
 * animation count moves, starts a frame-clock tick that interpolates the shown angle. tick() and
 * the draw function only read state that refresh() set up. The destructor removes the tick and the
 * draw function before the surface goes, so neither runs against a destroyed binding.
 */
#include "platform/gtk/NeedleBinding.hpp"

#include <gdkmm/frameclock.h>

#include <algorithm>
#include <cmath>

namespace humvolt {
namespace {

constexpr double kPi = 3.141592653589793;

}  // namespace

NeedleBinding::NeedleBinding(std::shared_ptr<ImageView> needle, Gtk::DrawingArea& widget,
                             std::string fallbackImagePath)
    : ViewBinding(needle, widget),
      needle_(std::move(needle)),
      widget_(widget),
      fallbackImagePath_(std::move(fallbackImagePath)) {
  widget_.set_draw_func(sigc::mem_fun(*this, &NeedleBinding::draw));
  // Starts from the view's current count, so an animation added before this binding existed is not
  // replayed.
  animationsSeen_ = needle_->animationCount();
  shownAngle_ = needle_->rotation();
  refresh();
}

NeedleBinding::~NeedleBinding() {
  if (tickId_) widget_.remove_tick_callback(tickId_);
  // Clears the C-level draw function so a later redraw of the widget cannot call draw() on this
  // freed object.
  gtk_drawing_area_set_draw_func(widget_.gobj(), nullptr, nullptr, nullptr);
  if (image_) cairo_surface_destroy(image_);
}

void NeedleBinding::refresh() {
  refreshView(*needle_, widget_);
  std::string path = needle_->image() ? needle_->image()->path : fallbackImagePath_;
  // Reloads only on a path change. A load that fails leaves image_ null and the path remembered,
  // so it is not retried and only the dial is drawn.
  if (path != loadedPath_) {
    loadedPath_ = path;
    if (image_) cairo_surface_destroy(image_);
    image_ = path.empty() ? nullptr : cairo_image_surface_create_from_png(path.c_str());
    if (image_ && cairo_surface_status(image_) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(image_);
      image_ = nullptr;
    }
    widget_.queue_draw();
  }
  // A changed count means the screen added an animation; only the most recent one is played.
  if (needle_->animationCount() != animationsSeen_ && needle_->lastAnimation()) {
    animationsSeen_ = needle_->animationCount();
    const ImageView::RotationAnimation& animation = *needle_->lastAnimation();
    animationFrom_ = animation.from;
    animationTo_ = animation.to;
    animationSeconds_ = animation.duration;
    // -1 makes the first tick take its frame time as the start.
    animationStart_ = -1;
    shownAngle_ = animationFrom_;
    // A new tick starts only for a positive duration on a mapped widget; otherwise the needle
    // jumps to the final rotation. If a tick is already running, it carries on with the new angles
    // and restarts its timing.
    if (!tickId_ && animationSeconds_ > 0 && widget_.get_mapped()) {
      tickId_ = widget_.add_tick_callback(sigc::mem_fun(*this, &NeedleBinding::tick));
    } else if (!tickId_) {
      shownAngle_ = needle_->rotation();
    }
    widget_.queue_draw();
  } else if (!tickId_ && shownAngle_ != needle_->rotation()) {
    shownAngle_ = needle_->rotation();
    widget_.queue_draw();
  }
}

bool NeedleBinding::tick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  gint64 now = clock->get_frame_time();
  if (animationStart_ < 0) animationStart_ = now;
  // Frame times are in microseconds; for example, 250000 µs after the start of a 0.5 s animation
  // gives a progress of 0.5.
  double progress = (now - animationStart_) / 1e6 / animationSeconds_;
  if (progress >= 1) {
    // Ends on the view's current rotation rather than animationTo_, and returning false removes
    // the tick callback.
    shownAngle_ = needle_->rotation();
    tickId_ = 0;
    widget_.queue_draw();
    return false;
  }
  shownAngle_ = animationFrom_ + (animationTo_ - animationFrom_) * progress;
  widget_.queue_draw();
  return true;
}

void NeedleBinding::draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  double size = std::min(width, height);
  double cx = width / 2.0;
  double cy = height / 2.0;
  // A 4 px margin; for example, 100×60 gives size 60 and radius 26. Anything 8 px or smaller draws
  // nothing.
  double radius = size / 2.0 - 4;
  if (radius <= 0) return;

  // The dial: a ring, and ticks every 10 mG from 0 (top) to 100 (bottom)
  // down the right-hand side, where the needle turns.
  cr->set_line_width(2);
  cr->set_source_rgba(0.5, 0.5, 0.5, 0.6);
  cr->arc(cx, cy, radius, 0, 2 * kPi);
  cr->stroke();
  // Eleven ticks from angle 0 to pi; i = 0, 5 and 10 get the longer marks.
  for (int i = 0; i <= 10; ++i) {
    double angle = i / 10.0 * kPi;  // clockwise from the top
    double sx = std::sin(angle), sy = -std::cos(angle);
    double inner = radius * (i % 5 == 0 ? 0.82 : 0.9);
    cr->move_to(cx + sx * inner, cy + sy * inner);
    cr->line_to(cx + sx * radius, cy + sy * radius);
  }
  cr->stroke();

  if (!image_) return;
  double imageWidth = cairo_image_surface_get_width(image_);
  double imageHeight = cairo_image_surface_get_height(image_);
  // Scales so that the image's longer side spans 1.8 radii, 90% of the ring's diameter.
  double scale = (radius * 1.8) / std::max(imageWidth, imageHeight);
  cairo_t* c = cr->cobj();
  cairo_save(c);
  cairo_translate(c, cx, cy);
  cairo_rotate(c, shownAngle_);
  cairo_scale(c, scale, scale);
  // Centres the image on the translated origin, so the rotation turns it about its middle.
  cairo_set_source_surface(c, image_, -imageWidth / 2, -imageHeight / 2);
  cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_GOOD);
  cairo_paint(c);
  cairo_restore(c);
}

}  // namespace humvolt
