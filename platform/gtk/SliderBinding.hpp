#pragma once

#include <gtkmm/scale.h>

#include <functional>
#include <memory>

#include "platform/gtk/ViewBinding.hpp"
#include "platform/ui/Slider.hpp"

namespace humvolt {

// A Slider on a Gtk::Scale: range and position follow the slider; a user's
// move sets the slider's value and then runs `valueChanged` (the action the
// layout wires to the slider, may be empty). Main thread only.
class SliderBinding final : public ViewBinding {
 public:
  SliderBinding(std::shared_ptr<Slider> slider, Gtk::Scale& widget,
                std::function<void()> valueChanged);
  void refresh() override;

 private:
  std::shared_ptr<Slider> slider_;
  Gtk::Scale& widget_;
  std::function<void()> valueChanged_;
  bool refreshing_ = false;
};

}  // namespace humvolt
