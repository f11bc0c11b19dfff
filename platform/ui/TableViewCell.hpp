#pragma once

#include <string>

#include "platform/ui/ImageView.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/View.hpp"

namespace humvolt {

// A default-style table cell: one text label and an image on its left. Kept
// by its reuse identifier for reuse. Main thread only.
class TableViewCell : public View {
 public:
  explicit TableViewCell(std::string reuseIdentifier)
      : reuseIdentifier_(std::move(reuseIdentifier)) {}

  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  Label& textLabel() { return textLabel_; }
  const Label& textLabel() const { return textLabel_; }
  ImageView& imageView() { return imageView_; }
  const ImageView& imageView() const { return imageView_; }

 private:
  std::string reuseIdentifier_;
  Label textLabel_;
  ImageView imageView_;
};

}  // namespace humvolt
