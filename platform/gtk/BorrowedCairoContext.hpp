#pragma once

#include "platform/ui/DrawingContext.hpp"

typedef struct _cairo cairo_t;

namespace humvolt {

// A drawing context over a Cairo context that someone else owns (GTK's, in a
// drawing area's draw function). Saves the Cairo state when made and restores
// it when destroyed, so the view's drawing leaves nothing behind.
//
// Lives for one drawing pass on the thread that draws.
class BorrowedCairoContext final : public DrawingContext {
 public:
  explicit BorrowedCairoContext(cairo_t* cairo);
  ~BorrowedCairoContext() override;
  BorrowedCairoContext(const BorrowedCairoContext&) = delete;
  BorrowedCairoContext& operator=(const BorrowedCairoContext&) = delete;

  void saveGState() override;
  void restoreGState() override;
  void setLineWidth(double width) override;
  void setGrayStrokeColor(double gray, double alpha) override;
  void setRGBStrokeColor(double red, double green, double blue, double alpha) override;
  void beginPath() override;
  void moveToPoint(double x, double y) override;
  void addLineToPoint(double x, double y) override;
  void strokePath() override;
  void setAllowsAntialiasing(bool allows) override;

 private:
  cairo_t* cairo_;
};

}  // namespace humvolt
