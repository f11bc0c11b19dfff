#pragma once

#include <optional>
#include <string>

#include "platform/ui/Image.hpp"
#include "platform/ui/View.hpp"

namespace humvolt {

// An image view whose layer can be rotated and animated (the detector's lamp
// and needle). setImageCount() counts setImage() calls so an observer can tell
// whether an image was set during an event. Main thread only.
class ImageView : public View {
 public:
  // A rotation animation added to the layer.
  struct RotationAnimation {
    std::string keyPath;  // "transform.rotation"
    std::string key;      // the key it was added under
    double from = 0;
    double to = 0;
    double duration = 0;
  };

  const std::optional<Image>& image() const { return image_; }
  void setImage(std::optional<Image> image) {
    image_ = std::move(image);
    ++setImageCount_;
  }
  unsigned long setImageCount() const { return setImageCount_; }

  // The view's transform: a rotation by this many radians.
  double rotation() const { return rotation_; }
  void setRotation(double radians) { rotation_ = radians; }

  void addAnimation(RotationAnimation animation) {
    lastAnimation_ = std::move(animation);
    ++animationCount_;
  }
  const std::optional<RotationAnimation>& lastAnimation() const { return lastAnimation_; }
  unsigned long animationCount() const { return animationCount_; }

 private:
  std::optional<Image> image_;
  unsigned long setImageCount_ = 0;
  double rotation_ = 0;
  std::optional<RotationAnimation> lastAnimation_;
  unsigned long animationCount_ = 0;
};

}  // namespace humvolt
