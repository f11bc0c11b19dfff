#pragma once

#include <memory>
#include <string>

#include "platform/ui/DrawingContext.hpp"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace humvolt {

// A drawing context that renders with Cairo into an in-memory ARGB image, which
// can be written to a PNG file. The image starts filled with an opaque
// background so the file reads well in any viewer.
//
// Owns its surface and Cairo context. Single-threaded: one thread draws.
class CairoDrawingContext final : public DrawingContext {
 public:
  struct Background {
    double red, green, blue;
  };

  // A width x height pixel image (both clamped to at least 1 pixel).
  CairoDrawingContext(int width, int height, Background background = Background{1, 1, 1});
  ~CairoDrawingContext() override;
  CairoDrawingContext(const CairoDrawingContext&) = delete;
  CairoDrawingContext& operator=(const CairoDrawingContext&) = delete;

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

  // Extras for captions around a view (not part of the drawing interface):
  // one line of text with its baseline's left end at (x, y), in the current
  // stroke colour.
  void showText(double x, double y, double size, const std::string& text);
  // A filled rectangle in an opaque colour.
  void fillRect(double x, double y, double width, double height, double red, double green,
                double blue);

  int width() const { return width_; }
  int height() const { return height_; }
  // The colour of one pixel as 0xAARRGGBB (for checks of what was drawn).
  unsigned pixelAt(int x, int y);

  // Writes the image as PNG. Returns "" on success, else the reason.
  std::string writeToPng(const std::string& path);

 private:
  int width_;
  int height_;
  cairo_surface_t* surface_;
  cairo_t* cairo_;
};

}  // namespace humvolt
