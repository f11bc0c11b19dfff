#pragma once

#include <gtkmm/spinner.h>

#include <memory>

#include "platform/gtk/ViewBinding.hpp"
#include "platform/ui/ActivityIndicatorView.hpp"

namespace humvolt {

// An ActivityIndicatorView on a Gtk::Spinner: it spins while the indicator
// animates, and shows while the indicator is not hidden. Main thread only.
class ActivityIndicatorBinding final : public ViewBinding {
 public:
  ActivityIndicatorBinding(std::shared_ptr<ActivityIndicatorView> indicator, Gtk::Spinner& widget);
  void refresh() override;

 private:
  std::shared_ptr<ActivityIndicatorView> indicator_;
  Gtk::Spinner& widget_;
};

}  // namespace humvolt
