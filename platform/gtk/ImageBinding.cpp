#include "platform/gtk/ImageBinding.hpp"

namespace humvolt {

ImageBinding::ImageBinding(std::shared_ptr<ImageView> image, Gtk::Picture& widget)
    : ViewBinding(image, widget), image_(std::move(image)), widget_(widget) {}

void ImageBinding::refresh() {
  refreshView(*image_, widget_);
  std::string path = image_->image() ? image_->image()->path : std::string();
  if (path == shownPath_) return;
  shownPath_ = path;
  if (path.empty()) {
    widget_.set_paintable(nullptr);
  } else {
    widget_.set_filename(path);
  }
}

}  // namespace humvolt
