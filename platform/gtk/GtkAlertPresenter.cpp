/*
 * Shows alerts as cards appended to a box that the window lends through attach(). show() records
 * every alert and queues it in waiting_ while no box is attached; attach() then builds cards for
 * the queued alerts in order. Each card's buttons share one close action, which removes the card
 * if it is still in the attached box and answers at most once.
 */
#include "platform/gtk/GtkAlertPresenter.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <memory>

namespace humvolt {

void GtkAlertPresenter::show(const Alert& alert, std::function<void(int)> onAnswer) {
  shown_.push_back(alert);
  if (!area_) {
    waiting_.push_back({alert, std::move(onAnswer)});
    return;
  }
  addCard(alert, std::move(onAnswer));
}

void GtkAlertPresenter::attach(Gtk::Box& area) {
  area_ = &area;
  std::vector<Pending> waiting = std::move(waiting_);
  waiting_.clear();
  for (Pending& pending : waiting) addCard(pending.alert, std::move(pending.onAnswer));
}

// Cards already appended stay in the box; alerts shown after this wait again.
void GtkAlertPresenter::detach() { area_ = nullptr; }

void GtkAlertPresenter::setOffer(const std::string& alertTitle, std::string buttonLabel,
                                 std::function<void()> run) {
  offers_[alertTitle] = Offer{std::move(buttonLabel), std::move(run)};
}

void GtkAlertPresenter::addCard(const Alert& alert, std::function<void(int)> onAnswer) {
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  card->add_css_class("card");
  card->add_css_class("humvolt-alert");
  card->set_margin_start(12);
  card->set_margin_end(12);
  card->set_margin_top(12);

  auto* title = Gtk::make_managed<Gtk::Label>(alert.title);
  title->add_css_class("heading");
  title->set_wrap(true);
  card->append(*title);
  if (!alert.message.empty()) {
    auto* message = Gtk::make_managed<Gtk::Label>(alert.message);
    message->set_wrap(true);
    message->set_justify(Gtk::Justification::CENTER);
    card->append(*message);
  }
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  buttons->set_halign(Gtk::Align::CENTER);
  card->append(*buttons);

  // The card's answer, shared by its buttons; answered once.
  auto answer = std::make_shared<std::function<void(int)>>(std::move(onAnswer));
  // The card is removed, and openCards_ lowered, only while a box is attached and the card still
  // has a parent.
  auto close = [this, card, answer](int index) {
    if (area_ && card->get_parent()) {
      area_->remove(*card);
      --openCards_;
    }
    // Moving the callback out and nulling the shared slot means a second press on any of the
    // card's buttons answers nothing.
    std::function<void(int)> callback = std::move(*answer);
    *answer = nullptr;
    if (callback) callback(index);
  };
  // Index 0 is the cancel button, then the other buttons in order: cancel "OK" with others
  // {"Retry"} gives indexes 0 and 1.
  std::vector<std::string> labels = {alert.cancelButton};
  labels.insert(labels.end(), alert.otherButtons.begin(), alert.otherButtons.end());
  for (size_t index = 0; index < labels.size(); ++index) {
    auto* button = Gtk::make_managed<Gtk::Button>(labels[index]);
    button->add_css_class("pill");
    if (index == 0) button->add_css_class("suggested-action");
    button->signal_clicked().connect([close, index] { close(static_cast<int>(index)); });
    buttons->append(*button);
  }
  auto offer = offers_.find(alert.title);
  if (offer != offers_.end()) {
    auto* button = Gtk::make_managed<Gtk::Button>(offer->second.buttonLabel);
    button->add_css_class("pill");
    std::function<void()> run = offer->second.run;
    button->signal_clicked().connect([close, run] {
      close(0);
      if (run) run();
    });
    buttons->append(*button);
  }
  area_->append(*card);
  ++openCards_;
}

}  // namespace humvolt
