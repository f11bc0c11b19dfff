/*
 * Builds the detector page from "detector.ui" by binding each of the screen's controls to the
 * widget with the matching id. Later refreshes copy the control state onto the widgets, and widget
 * gestures call the screen's handlers. The closing refresh() makes the first frame show the
 * screen's current state.
 */
#include "app/gtk/DetectorPage.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/picture.h>
#include <gtkmm/scale.h>

#include "app/detector/ViewController.hpp"
#include "platform/gtk/ButtonBinding.hpp"
#include "platform/gtk/ImageBinding.hpp"
#include "platform/gtk/LabelBinding.hpp"
#include "platform/gtk/NeedleBinding.hpp"
#include "platform/gtk/SliderBinding.hpp"
#include "platform/services/Bundle.hpp"

namespace humvolt {

DetectorPage::DetectorPage(std::shared_ptr<ViewController> screen, const Bundle& bundle,
                           Changed changed)
    : ScreenPage(screen, "detector.ui", std::move(changed)) {
  // The actions capture this raw pointer rather than the shared one. They therefore rely on the
  // screen outliving the page's bindings.
  ViewController* s = screen.get();
  // The screen has no Button for the graph and setup buttons, so a fresh Button backs each widget.
  // Only the action reaches the screen.
  bind(std::make_unique<ButtonBinding>(std::make_shared<Button>(),
                                       outlet<Gtk::Button>("graphButton"),
                                       action([s] { s->graphButton(); })));
  bind(std::make_unique<ButtonBinding>(std::make_shared<Button>(),
                                       outlet<Gtk::Button>("setupButton"),
                                       action([s] { s->setupButton(); })));
  bind(std::make_unique<ButtonBinding>(s->more(), outlet<Gtk::Button>("more"),
                                       action([s] { s->moreButton(); })));
  bind(std::make_unique<ButtonBinding>(s->calibrate(), outlet<Gtk::Button>("calibrate"),
                                       action([s] { s->calibrateButton(); })));
  bind(std::make_unique<ButtonBinding>(s->flash(), outlet<Gtk::Button>("flash"),
                                       action([s] { s->flashButton(); })));
  bind(std::make_unique<SliderBinding>(s->treshhold(), outlet<Gtk::Scale>("treshhold"),
                                       action([s] { s->sliderchanged(); })));
  // Unlike treshhold, this slider is bound with no action, so no screen method is wired to its
  // changes.
  bind(std::make_unique<SliderBinding>(s->tempslider(), outlet<Gtk::Scale>("tempslider"), nullptr));
  bind(std::make_unique<LabelBinding>(s->sliderLabel(), outlet<Gtk::Label>("sliderLabel")));
  bind(std::make_unique<LabelBinding>(s->calLabel(), outlet<Gtk::Label>("calLabel")));
  bind(std::make_unique<LabelBinding>(s->measureLabel(), outlet<Gtk::Label>("measureLabel")));
  bind(std::make_unique<LabelBinding>(s->BaseLineSetLabel(),
                                      outlet<Gtk::Label>("BaseLineSetLabel")));
  bind(std::make_unique<ImageBinding>(s->led(), outlet<Gtk::Picture>("led")));
  bind(std::make_unique<ImageBinding>(s->BulbImage(), outlet<Gtk::Picture>("BulbImage")));
  // The needle's picture is the layout's: the screen only turns it.
  std::optional<Image> needle = bundle.imageNamed("compass.png");
  // If the bundle has no compass.png, the binding gets an empty path instead of the page failing.
  bind(std::make_unique<NeedleBinding>(s->compassImage(), outlet<Gtk::DrawingArea>("compassImage"),
                                       needle ? needle->path : std::string()));
  bind(std::make_unique<ViewBinding>(s->BulbView(), outlet<Gtk::Box>("BulbView")));
  bind(std::make_unique<ViewBinding>(s->InstrumentView(), outlet<Gtk::Box>("InstrumentView")));
  refresh();
}

}  // namespace humvolt
