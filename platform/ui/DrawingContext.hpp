#pragma once

namespace humvolt {

// A 2D drawing context with the path primitives the app's custom views draw
// with (the platform's graphics context). Coordinates are points with the
// origin at the top left, y growing downwards. The path is not part of the
// saved state: saveGState()/restoreGState() keep line width, stroke colour
// and antialiasing. Stroking consumes the current path.
//
// Implementations: a recorder for tests (platform/headless) and Cairo
// (platform/linux). A context belongs to the thread that draws with it.
class DrawingContext {
 public:
  virtual ~DrawingContext() = default;

  virtual void saveGState() = 0;
  virtual void restoreGState() = 0;
  virtual void setLineWidth(double width) = 0;
  virtual void setGrayStrokeColor(double gray, double alpha) = 0;
  virtual void setRGBStrokeColor(double red, double green, double blue, double alpha) = 0;
  virtual void beginPath() = 0;
  virtual void moveToPoint(double x, double y) = 0;
  virtual void addLineToPoint(double x, double y) = 0;
  virtual void strokePath() = 0;
  virtual void setAllowsAntialiasing(bool allows) = 0;
};

}  // namespace humvolt
