/*
 * Mirrors a drawing context without drawing. Every call is appended to ops_, state calls update
 * state_, and saves push copies of it onto saved_. Path calls build path_ as a list of subpaths,
 * which strokePath() turns into one Stroke carrying the state in force.
 */
#include "platform/headless/RecordingDrawingContext.hpp"

namespace humvolt {

void RecordingDrawingContext::saveGState() {
  ops_.push_back({Op::Kind::kSave});
  saved_.push_back(state_);
}

void RecordingDrawingContext::restoreGState() {
  ops_.push_back({Op::Kind::kRestore});
  // The kRestore op is recorded before this check, so ops() shows unbalanced restores too.
  if (saved_.empty()) return;  // like the platform: an unbalanced restore is ignored
  state_ = saved_.back();
  saved_.pop_back();
}

void RecordingDrawingContext::setLineWidth(double width) {
  ops_.push_back({Op::Kind::kLineWidth, width});
  state_.lineWidth = width;
}

void RecordingDrawingContext::setGrayStrokeColor(double gray, double alpha) {
  ops_.push_back({Op::Kind::kGrayStroke, gray, alpha});
  state_.red = state_.green = state_.blue = gray;
  state_.alpha = alpha;
}

void RecordingDrawingContext::setRGBStrokeColor(double red, double green, double blue,
                                                double alpha) {
  ops_.push_back({Op::Kind::kRGBStroke, red, green, blue, alpha});
  state_.red = red;
  state_.green = green;
  state_.blue = blue;
  state_.alpha = alpha;
}

void RecordingDrawingContext::beginPath() {
  ops_.push_back({Op::Kind::kBeginPath});
  path_.clear();
}

void RecordingDrawingContext::moveToPoint(double x, double y) {
  ops_.push_back({Op::Kind::kMoveTo, x, y});
  // Each moveTo starts a new subpath. For example, move(0,0), line(1,1), move(5,5) gives two
  // subpaths: [(0,0),(1,1)] and [(5,5)].
  path_.push_back({Point{x, y}});
}

void RecordingDrawingContext::addLineToPoint(double x, double y) {
  ops_.push_back({Op::Kind::kLineTo, x, y});
  if (path_.empty()) return;  // no current point: the platform ignores the line
  path_.back().push_back(Point{x, y});
}

void RecordingDrawingContext::strokePath() {
  ops_.push_back({Op::Kind::kStroke});
  Stroke stroke;
  // A moved-from vector is in an unspecified state, so the clear() below is what guarantees that
  // the next path starts empty. A stroke with no moveTo has no subpaths.
  stroke.subpaths = std::move(path_);
  stroke.lineWidth = state_.lineWidth;
  stroke.red = state_.red;
  stroke.green = state_.green;
  stroke.blue = state_.blue;
  stroke.alpha = state_.alpha;
  stroke.antialiased = state_.antialiased;
  strokes_.push_back(std::move(stroke));
  path_.clear();
}

void RecordingDrawingContext::setAllowsAntialiasing(bool allows) {
  ops_.push_back({Op::Kind::kAntialiasing, allows ? 1.0 : 0.0});
  state_.antialiased = allows;
}

}  // namespace humvolt
