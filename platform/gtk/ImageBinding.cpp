#include "platform/gtk/ImageBinding.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace humvolt {
namespace {

// Whether the file's header declares a size we refuse to decode. Files the
// image loaders cannot read a header from are left to the picture to try.
bool DeclaresOversizedImage(const std::string& path) {
  int width = 0, height = 0;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height)) return false;
  return width > ImageBinding::kMaxImageSide || height > ImageBinding::kMaxImageSide;
}

}  // namespace

ImageBinding::ImageBinding(std::shared_ptr<ImageView> image, Gtk::Picture& widget)
    : ViewBinding(image, widget), image_(std::move(image)), widget_(widget) {}

void ImageBinding::refresh() {
  refreshView(*image_, widget_);
  std::string path = image_->image() ? image_->image()->path : std::string();
  if (path == shownPath_) return;
  shownPath_ = path;
  if (path.empty() || DeclaresOversizedImage(path)) {
    widget_.set_paintable(nullptr);
  } else {
    widget_.set_filename(path);
  }
  shown_ = static_cast<bool>(widget_.get_paintable());
}

}  // namespace humvolt
