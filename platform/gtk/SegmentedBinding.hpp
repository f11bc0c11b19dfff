#pragma once

#include <gtkmm/box.h>
#include <gtkmm/togglebutton.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/gtk/ViewBinding.hpp"
#include "platform/ui/SegmentedControl.hpp"

namespace humvolt {

// A SegmentedControl as a row of linked toggle buttons, one per segment,
// made inside the layout's box. The selected segment's button is down (an
// index outside the segments leaves every button up); a user's press
// selects that segment and runs `valueChanged`. Main thread only.
class SegmentedBinding final : public ViewBinding {
 public:
  SegmentedBinding(std::shared_ptr<SegmentedControl> control, Gtk::Box& box,
                   std::function<void()> valueChanged);
  void refresh() override;

  // The segment buttons, in order (for tests that press them).
  const std::vector<Gtk::ToggleButton*>& segments() const { return buttons_; }

 private:
  std::shared_ptr<SegmentedControl> control_;
  Gtk::Box& box_;
  std::function<void()> valueChanged_;
  std::vector<Gtk::ToggleButton*> buttons_;  // owned by box_
  bool refreshing_ = false;
};

}  // namespace humvolt
