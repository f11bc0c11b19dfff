#pragma once

#include <gtkmm/picture.h>

#include <memory>
#include <string>

#include "platform/gtk/ViewBinding.hpp"
#include "platform/ui/ImageView.hpp"

namespace humvolt {

// An ImageView on a Gtk::Picture: the bundle image's file, or nothing.
// Main thread only.
class ImageBinding final : public ViewBinding {
 public:
  ImageBinding(std::shared_ptr<ImageView> image, Gtk::Picture& widget);
  void refresh() override;

 private:
  std::shared_ptr<ImageView> image_;
  Gtk::Picture& widget_;
  std::string shownPath_;
};

}  // namespace humvolt
