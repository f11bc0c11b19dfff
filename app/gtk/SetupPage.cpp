/*
 * Binds each control of the setup screen to its widget in "setup.ui". Every gesture is wrapped by
 * action, so the window refreshes afterwards. "Done" gets a fresh Button model of its own. The two
 * e-mail toggles share one handler, which is told which model was pressed.
 */
#include "app/gtk/SetupPage.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/togglebutton.h>

#include "app/settings/SetupViewController.hpp"
#include "platform/gtk/ButtonBinding.hpp"
#include "platform/gtk/LabelBinding.hpp"
#include "platform/gtk/PickerBinding.hpp"
#include "platform/gtk/SegmentedBinding.hpp"
#include "platform/gtk/SliderBinding.hpp"
#include "platform/gtk/TextFieldBinding.hpp"

namespace humvolt {

SetupPage::SetupPage(std::shared_ptr<SetupViewController> screen, Changed changed)
    : ScreenPage(screen, "setup.ui", std::move(changed)) {
  // Actions capture raw pointers. The page keeps the screen alive in screen_ and clears its
  // bindings in its destructor, before screen_ goes.
  SetupViewController* s = screen.get();
  bind(std::make_unique<ButtonBinding>(std::make_shared<Button>(), outlet<Gtk::Button>("done"),
                                       action([s] { s->dismissInfoViewController(); })));
  // The picker has no handler on the screen, so its action only reports the change to the window.
  bind(std::make_unique<PickerBinding>(s->myPickerView(), outlet<Gtk::DropDown>("myPickerView"),
                                       action([] {})));
  bind(std::make_unique<SegmentedBinding>(s->soundORvibrate(), outlet<Gtk::Box>("soundORvibrate"),
                                          action([s] { s->segmentchanged(); })));
  bind(std::make_unique<SegmentedBinding>(s->themeSegment(), outlet<Gtk::Box>("themeSegment"),
                                          action([s] { s->segmentchanged(); })));
  bind(std::make_unique<SliderBinding>(s->alarmlevel(), outlet<Gtk::Scale>("alarmlevel"),
                                       action([s] { s->sliderchanged(); })));
  bind(std::make_unique<LabelBinding>(s->sliderLabel(), outlet<Gtk::Label>("sliderLabel")));
  // field is read once, so ReturnKeyButton gets the same model that the binding edits.
  TextField* field = s->keyMailAdressTxt().get();
  bind(std::make_unique<TextFieldBinding>(s->keyMailAdressTxt(),
                                          outlet<Gtk::Entry>("keyMailAdressTxt"),
                                          action([s, field] { s->ReturnKeyButton(*field); })));
  // Both toggles are bound the same way from a list of pairs. model is captured per toggle, so
  // changeselected is told which one was pressed.
  for (const auto& [button, id] :
       {std::pair{s->emailButton(), "emailButton"},
        std::pair{s->emailFullchargeButton(), "emailFullchargeButton"}}) {
    Button* model = button.get();
    bind(std::make_unique<ButtonBinding>(button, outlet<Gtk::ToggleButton>(id),
                                         action([s, model] { s->changeselected(*model); })));
  }
  // One refresh after all bindings exist gives every widget its control's state from the start.
  refresh();
}

}  // namespace humvolt
