#pragma once

#include <gtkmm/picture.h>

#include <memory>
#include <string>

#include "platform/gtk/ViewBinding.hpp"
#include "platform/ui/ImageView.hpp"

namespace humvolt {

// An ImageView on a Gtk::Picture: the image's file, or nothing. A file that
// is no image, or one whose declared size is over kMaxImageSide pixels on a
// side (it would take more memory to show than any screen needs), shows
// nothing and counts as broken. Main thread only.
class ImageBinding final : public ViewBinding {
 public:
  static constexpr int kMaxImageSide = 4096;

  ImageBinding(std::shared_ptr<ImageView> image, Gtk::Picture& widget);
  void refresh() override;

  // The view has an image file and the picture shows it.
  bool showsImage() const { return shown_; }
  // The view has an image file that cannot be shown.
  bool isBroken() const { return !shownPath_.empty() && !shown_; }

 private:
  std::shared_ptr<ImageView> image_;
  Gtk::Picture& widget_;
  std::string shownPath_;
  bool shown_ = false;
};

}  // namespace humvolt
