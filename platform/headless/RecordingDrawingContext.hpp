#pragma once

#include <cstddef>
#include <vector>

#include "platform/ui/DrawingContext.hpp"

namespace humvolt {

// A drawing context that draws nothing and records every call, in order, so
// tests can assert the exact geometry a view draws. Each stroke also keeps
// the polyline it stroked with the state in force. Single-threaded.
class RecordingDrawingContext final : public DrawingContext {
 public:
  struct Op {
    enum class Kind {
      kSave,
      kRestore,
      kLineWidth,
      kGrayStroke,
      kRGBStroke,
      kBeginPath,
      kMoveTo,
      kLineTo,
      kStroke,
      kAntialiasing
    };
    Kind kind;
    double a = 0, b = 0, c = 0, d = 0;  // the call's arguments, in order
    bool operator==(const Op&) const = default;
  };

  struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
  };

  // A stroked path: its subpaths' points and the state it was stroked with.
  struct Stroke {
    std::vector<std::vector<Point>> subpaths;
    double lineWidth = 1;
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool antialiased = true;
  };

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

  const std::vector<Op>& ops() const { return ops_; }
  const std::vector<Stroke>& strokes() const { return strokes_; }
  // Unbalanced saves (should be 0 once a view has drawn).
  size_t saveDepth() const { return saved_.size(); }
  bool allowsAntialiasing() const { return state_.antialiased; }

 private:
  struct State {
    double lineWidth = 1;
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool antialiased = true;
  };

  std::vector<Op> ops_;
  std::vector<Stroke> strokes_;
  std::vector<State> saved_;
  State state_;
  std::vector<std::vector<Point>> path_;
};

}  // namespace humvolt
