#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/Alert.hpp"

namespace Gtk {
class Box;
}

namespace humvolt {

// Alerts shown inside the window, as cards at the top of the window over
// whatever screen shows: the title, the message and a button per alert
// button. Pressing one removes the card and answers with that button's index.
// An alert shown before the window exists waits until attach().
//
// An offer adds one more button to the cards of alerts with a given title
// (the window offers to replay a trace file beside "No Compass!"): pressing
// it removes the card, answers with the cancel index, then runs the offer.
//
// Main thread only. The box belongs to the window and must outlive the
// presenter's use of it (detach() before it goes).
class GtkAlertPresenter final : public AlertPresenter {
 public:
  void show(const Alert& alert, std::function<void(int buttonIndex)> onAnswer) override;

  void attach(Gtk::Box& area);
  void detach();

  void setOffer(const std::string& alertTitle, std::string buttonLabel, std::function<void()> run);

  // Every alert shown so far, in order (for tests and the log).
  const std::vector<Alert>& shown() const { return shown_; }
  // Cards on screen now.
  int openCards() const { return openCards_; }

 private:
  struct Pending {
    Alert alert;
    std::function<void(int)> onAnswer;
  };
  struct Offer {
    std::string buttonLabel;
    std::function<void()> run;
  };

  void addCard(const Alert& alert, std::function<void(int)> onAnswer);

  Gtk::Box* area_ = nullptr;
  std::vector<Pending> waiting_;
  std::vector<Alert> shown_;
  std::map<std::string, Offer> offers_;
  int openCards_ = 0;
};

}  // namespace humvolt
