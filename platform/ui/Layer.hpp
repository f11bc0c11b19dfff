#pragma once

namespace humvolt {

// A colour from red, green, blue and alpha components, each 0 to 1.
struct RGBAColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;
  bool operator==(const RGBAColor&) const = default;
};

// The drawing layer behind a view: its border and rounded corners. Plain
// state, read by whatever draws the view. Main thread only.
struct Layer {
  RGBAColor borderColor;
  double borderWidth = 0;
  double cornerRadius = 0;
};

}  // namespace humvolt
