#pragma once

namespace humvolt {

// Background colours a view can be given.
enum class Color { kClear, kBlack, kWhite };

// The base of every on-screen control: a rectangle that can be hidden. The
// headless controls keep their state as plain fields so tests and the
// headless program read what a user would see. Main thread only.
class View {
 public:
  virtual ~View() = default;

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }

  Color backgroundColor() const { return background_; }
  void setBackgroundColor(Color color) { background_ = color; }

  double width() const { return width_; }
  double height() const { return height_; }
  void setSize(double width, double height) {
    width_ = width;
    height_ = height;
  }

 private:
  bool hidden_ = false;
  Color background_ = Color::kClear;
  double width_ = 0;
  double height_ = 0;
};

}  // namespace humvolt
