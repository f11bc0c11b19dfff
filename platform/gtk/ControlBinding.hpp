#pragma once

#include <sigc++/connection.h>

#include <vector>

namespace humvolt {

// Ties one control of a screen (a Label, Slider, PickerView...) to the GTK
// widget that shows it. The screen's logic only ever touches its controls;
// refresh() brings the widget in line with its control, and the widget's
// signals turn a user's gesture into what that gesture does to the control
// (and the screen's action, where the layout wires one).
//
// refresh() is cheap when nothing changed: it compares before it sets, and a
// widget change made by refresh() is never taken for a user's gesture.
//
// Main thread only. The binding shares ownership of its control; the widget
// may outlive the binding (a page leaving the window with its transition),
// so the binding's signal handlers are disconnected when it goes.
class ControlBinding {
 public:
  virtual ~ControlBinding() {
    for (sigc::connection& connection : connections_) connection.disconnect();
  }
  virtual void refresh() = 0;

 protected:
  // Keeps a widget signal's handler connected for the binding's life only.
  void track(sigc::connection connection) { connections_.push_back(connection); }

 private:
  std::vector<sigc::connection> connections_;
};

}  // namespace humvolt
