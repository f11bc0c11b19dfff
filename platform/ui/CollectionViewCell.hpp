#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"

namespace humvolt {

// A plain view with a layer that can be bordered (a frame drawn round
// other content).
class FrameView : public View {
 public:
  Layer& layer() { return layer_; }
  const Layer& layer() const { return layer_; }

 private:
  Layer layer_;
};

// A cell of a collection view, made from a prototype registered for its
// reuse identifier: a bordered frame holding subviews that are found by tag.
// Main thread only.
class CollectionViewCell : public FrameView {
 public:
  explicit CollectionViewCell(std::string reuseIdentifier)
      : reuseIdentifier_(std::move(reuseIdentifier)) {}

  const std::string& reuseIdentifier() const { return reuseIdentifier_; }

  // Adds `view` under `tag`, replacing any view with that tag.
  void addSubview(int tag, std::shared_ptr<View> view) { subviews_[tag] = std::move(view); }

  // The subview with that tag as a T, or null when there is none or it is
  // of another kind.
  template <typename T = View>
  T* viewWithTag(int tag) const {
    auto found = subviews_.find(tag);
    return found == subviews_.end() ? nullptr : dynamic_cast<T*>(found->second.get());
  }

 private:
  std::string reuseIdentifier_;
  std::map<int, std::shared_ptr<View>> subviews_;
};

}  // namespace humvolt
