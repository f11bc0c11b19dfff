/*
 * Forwards each drawing call to the borrowed Cairo context; gray becomes equal red, green and
 * blue.
 */
#include "platform/gtk/BorrowedCairoContext.hpp"

#include <cairo.h>

namespace humvolt {

BorrowedCairoContext::BorrowedCairoContext(cairo_t* cairo) : cairo_(cairo) {
  // Pairs with the destructor's restore, so the defaults and drawing are undone; saveGState calls
  // must stay balanced for this pairing.
  cairo_save(cairo_);
  // The platform's defaults: 1-point black lines, antialiased.
  cairo_set_source_rgba(cairo_, 0, 0, 0, 1);
  cairo_set_line_width(cairo_, 1.0);
  cairo_set_antialias(cairo_, CAIRO_ANTIALIAS_DEFAULT);
  // Cairo's saved state excludes the current path, so a path the caller left is cleared here.
  cairo_new_path(cairo_);
}

BorrowedCairoContext::~BorrowedCairoContext() { cairo_restore(cairo_); }

void BorrowedCairoContext::saveGState() { cairo_save(cairo_); }
void BorrowedCairoContext::restoreGState() { cairo_restore(cairo_); }
void BorrowedCairoContext::setLineWidth(double width) { cairo_set_line_width(cairo_, width); }
void BorrowedCairoContext::setGrayStrokeColor(double gray, double alpha) {
  cairo_set_source_rgba(cairo_, gray, gray, gray, alpha);
}
void BorrowedCairoContext::setRGBStrokeColor(double red, double green, double blue, double alpha) {
  cairo_set_source_rgba(cairo_, red, green, blue, alpha);
}
void BorrowedCairoContext::beginPath() { cairo_new_path(cairo_); }
void BorrowedCairoContext::moveToPoint(double x, double y) { cairo_move_to(cairo_, x, y); }
void BorrowedCairoContext::addLineToPoint(double x, double y) { cairo_line_to(cairo_, x, y); }
void BorrowedCairoContext::strokePath() { cairo_stroke(cairo_); }
void BorrowedCairoContext::setAllowsAntialiasing(bool allows) {
  // false turns antialiasing off; true returns to Cairo's default.
  cairo_set_antialias(cairo_, allows ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

}  // namespace humvolt
