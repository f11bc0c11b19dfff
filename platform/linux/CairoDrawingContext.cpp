/*
 * Maps each drawing call straight onto a Cairo context that draws into the owned ARGB32 image
 * surface. Cairo's own save/restore stack holds the line width, colour and antialiasing.
 * showText() and fillRect() wrap their work in save/restore so the caller's state comes back, and
 * pixelAt() and writeToPng() flush the surface before reading it.
 */
#include "platform/linux/CairoDrawingContext.hpp"

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace humvolt {

// Members initialise in declaration order, so the surface is made from the clamped sizes: asking
// for 0 x -3 gives a 1 x 1 image.
CairoDrawingContext::CairoDrawingContext(int width, int height, Background background)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_)),
      cairo_(cairo_create(surface_)) {
  // The background is painted with its own opaque source first. Only then is the source set to
  // black, so the first stroke defaults to black rather than the background colour.
  cairo_set_source_rgb(cairo_, background.red, background.green, background.blue);
  cairo_paint(cairo_);
  // The platform's defaults: 1-point black lines, antialiased.
  cairo_set_source_rgba(cairo_, 0, 0, 0, 1);
  cairo_set_line_width(cairo_, 1.0);
  cairo_set_antialias(cairo_, CAIRO_ANTIALIAS_DEFAULT);
}

CairoDrawingContext::~CairoDrawingContext() {
  cairo_destroy(cairo_);
  cairo_surface_destroy(surface_);
}

void CairoDrawingContext::saveGState() { cairo_save(cairo_); }
void CairoDrawingContext::restoreGState() { cairo_restore(cairo_); }
void CairoDrawingContext::setLineWidth(double width) { cairo_set_line_width(cairo_, width); }

// Only strokes are drawn, so the source colour is the stroke colour; being
// part of Cairo's saved state, it is restored like the platform's.
void CairoDrawingContext::setGrayStrokeColor(double gray, double alpha) {
  cairo_set_source_rgba(cairo_, gray, gray, gray, alpha);
}

void CairoDrawingContext::setRGBStrokeColor(double red, double green, double blue, double alpha) {
  cairo_set_source_rgba(cairo_, red, green, blue, alpha);
}

void CairoDrawingContext::beginPath() { cairo_new_path(cairo_); }
void CairoDrawingContext::moveToPoint(double x, double y) { cairo_move_to(cairo_, x, y); }

void CairoDrawingContext::addLineToPoint(double x, double y) {
  if (!cairo_has_current_point(cairo_)) return;  // as on the platform: no current point, no line
  cairo_line_to(cairo_, x, y);
}

void CairoDrawingContext::strokePath() { cairo_stroke(cairo_); }

void CairoDrawingContext::setAllowsAntialiasing(bool allows) {
  cairo_set_antialias(cairo_, allows ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void CairoDrawingContext::showText(double x, double y, double size, const std::string& text) {
  cairo_save(cairo_);
  cairo_select_font_face(cairo_, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cairo_, size);
  // Cairo's path is not part of its saved state, so restore alone would leave the text's current
  // point behind. Clearing after the text keeps a later stroke from starting there; clearing
  // before drops any unstroked path of the caller's.
  cairo_new_path(cairo_);
  cairo_move_to(cairo_, x, y);
  cairo_show_text(cairo_, text.c_str());
  cairo_new_path(cairo_);
  cairo_restore(cairo_);
}

void CairoDrawingContext::fillRect(double x, double y, double width, double height, double red,
                                   double green, double blue) {
  cairo_save(cairo_);
  cairo_new_path(cairo_);
  // This opaque source is undone by the restore below, so the stroke colour set earlier still
  // holds.
  cairo_set_source_rgb(cairo_, red, green, blue);
  cairo_rectangle(cairo_, x, y, width, height);
  cairo_fill(cairo_);
  cairo_restore(cairo_);
}

unsigned CairoDrawingContext::pixelAt(int x, int y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  cairo_surface_flush(surface_);
  const unsigned char* data = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  std::uint32_t pixel;
  // Each ARGB32 pixel is four bytes in native order, at byte offset y * stride + x * 4, so the
  // copied word reads as 0xAARRGGBB. Cairo keeps colour premultiplied by alpha. Coordinates
  // outside the image return 0.
  std::memcpy(&pixel, data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4,
              sizeof pixel);
  return pixel;
}

std::string CairoDrawingContext::writeToPng(const std::string& path) {
  cairo_surface_flush(surface_);
  cairo_status_t status = cairo_surface_write_to_png(surface_, path.c_str());
  // Cairo's status text is returned as the reason; success gives an empty string.
  if (status != CAIRO_STATUS_SUCCESS) return cairo_status_to_string(status);
  return {};
}

}  // namespace humvolt
