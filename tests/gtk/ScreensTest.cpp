/*
 * Exercises the detector and the screens pushed over it in a real GTK window over the headless
 * platform. Scripted compass headings drive the readouts, the virtual clock times out messages,
 * and presses, slider moves and row activations go through the widgets themselves. Each test then
 * reads labels, visibility, CSS classes and stored defaults, or what the recording audio, URL
 * opener and alert presenter captured.
 */
#include <adwaita.h>
#include <giomm/file.h>
#include <gtkmm/box.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/picture.h>
#include <gtkmm/scale.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include "app/graph/FieldGraphViewController.hpp"
#include "app/settings/PreferencesViewController.hpp"
#include "app/settings/SetupViewController.hpp"
#include "platform/Log.hpp"
#include "tests/gtk/GtkFixture.hpp"

namespace humvolt {
namespace {

// raw() turns the label's text into a std::string so it compares directly with literals.
std::string Text(Gtk::Label& label) { return label.get_text().raw(); }

// A steady field of 50 uT, long enough for the filter to settle: 650 mG at
// the default sensitivity, an alarm.
void PushSteadyField(ScriptedHeadingSource& headings, int updates = 200) {
  // Components 30, 40 and 0 give a magnitude of 50 (sqrt(900 + 1600)); 200 identical updates let
  // the filter settle on it.
  for (int i = 0; i < updates; ++i) headings.push(30, 40, 0);
}

using DetectorWindowTest = GtkFixture;

TEST_F(DetectorWindowTest, CalibrateShowsTheBaselineMessageOnBlackForTwoSeconds) {
  platform_.defaults->setBool("emfOn", true);
  auto detector = showDetector();
  PushSteadyField(*platform_.headings);
  settle();
  // The label shows the detector's magnitude rounded to whole mG, which is 650 for this steady
  // field.
  EXPECT_EQ(Text(widget<Gtk::Label>("measureLabel")),
            StringPrintf("%.0f mG", detector->magnitude()));
  EXPECT_EQ(Text(widget<Gtk::Label>("measureLabel")), "650 mG");

  // Moves the virtual clock to 3 s, by which time the message shown at launch has cleared.
  platform_.runLoop->advanceTo(3);  // the launch's "BaseLine is reset" has gone
  settle();
  EXPECT_EQ(Text(widget<Gtk::Label>("BaseLineSetLabel")), "");

  // Calibrating takes the current reading as the baseline, shows it on a black label and reveals
  // calLabel.
  press("calibrate");
  Gtk::Label& message = widget<Gtk::Label>("BaseLineSetLabel");
  EXPECT_EQ(Text(message), "BaseLine is set to 650");
  EXPECT_TRUE(message.has_css_class("humvolt-black"));
  EXPECT_TRUE(widget<Gtk::Label>("calLabel").get_visible());

  // The same vector as the baseline, so the reading over it is 0.
  platform_.headings->push(30, 40, 0);  // at the baseline: 0 mG over it
  settle();
  EXPECT_EQ(Text(widget<Gtk::Label>("measureLabel")), "0 mG");

  // Calibrated at 3 s, so the two-second message is due to clear at 5 s; at 5.01 s both its text
  // and its black class are gone.
  platform_.runLoop->advanceTo(5.01);
  settle();
  EXPECT_EQ(Text(message), "");
  EXPECT_FALSE(message.has_css_class("humvolt-black"));
}

TEST_F(DetectorWindowTest, MovingTheSliderStoresItAndShowsIt) {
  auto detector = showDetector();
  EXPECT_EQ(Text(widget<Gtk::Label>("sliderLabel")), "2.0");
  // Setting the slider to 12.5 must reach the detector's value, the label with one decimal, and
  // the defaults as a %f-style string with six decimals.
  widget<Gtk::Scale>("treshhold").set_value(12.5);
  settle();
  EXPECT_FLOAT_EQ(detector->treshhold()->value(), 12.5f);
  EXPECT_EQ(Text(widget<Gtk::Label>("sliderLabel")), "12.5");
  EXPECT_EQ(platform_.defaults->stringForKey("slidervalue"), "12.500000");
}

TEST_F(DetectorWindowTest, ThemesShowTheNeedleOrTheBulb) {
  struct Case {
    int theme;
    bool needle;
    std::string lampAfterAlarm;  // the bulb picture's file name
  } cases[] = {{0, true, ""}, {1, false, "Bulb01.png"}, {2, false, "ButtonRed.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    platform_.defaults->setInteger("themeNo", c.theme);
    // A new detector and window for each case, after that case's theme has been stored.
    showDetector();
    PushSteadyField(*platform_.headings);
    settle();
    EXPECT_EQ(widget<Gtk::Box>("InstrumentView").get_visible(), c.needle);
    EXPECT_EQ(widget<Gtk::Box>("BulbView").get_visible(), !c.needle);
    if (!c.needle) {
      Glib::RefPtr<Gio::File> file = widget<Gtk::Picture>("BulbImage").get_file();
      ASSERT_TRUE(file);
      EXPECT_EQ(file->get_basename(), c.lampAfterAlarm);
    }
  }
}

TEST_F(DetectorWindowTest, SetupOpensOverTheDetectorAndDoneSavesAndCloses) {
  auto detector = showDetector();
  press("setupButton");
  auto setup = std::dynamic_pointer_cast<SetupViewController>(mainWindow_->topPage()->screen());
  ASSERT_TRUE(setup);
  EXPECT_EQ(mainWindow_->pages().size(), 2u);

  // Sound, the bulb theme and a new sensitivity, through the widgets.
  EXPECT_EQ(widget<Gtk::DropDown>("myPickerView").get_selected(), 0u);
  Gtk::Box& kind = widget<Gtk::Box>("soundORvibrate");
  // The first child of the sound-or-vibrate box is the sound toggle; it starts inactive because a
  // clean store means vibration.
  auto* sound = dynamic_cast<Gtk::ToggleButton*>(kind.get_first_child());
  ASSERT_TRUE(sound);
  EXPECT_FALSE(sound->get_active());  // vibration on a clean store
  sound->set_active(true);
  // The theme segment's second toggle is the bulb.
  auto* bulb = dynamic_cast<Gtk::ToggleButton*>(
      widget<Gtk::Box>("themeSegment").get_first_child()->get_next_sibling());
  ASSERT_TRUE(bulb);
  bulb->set_active(true);
  widget<Gtk::Scale>("alarmlevel").set_value(12.6);
  settle();
  // The setup screen's sliderLabel shows the alarm level as a whole percent, so 12.6 reads "13 %".
  EXPECT_EQ(Text(widget<Gtk::Label>("sliderLabel")), "13 %");
  EXPECT_TRUE(SharedSettings::shared().soundAlarm());
  // The choices are held in the shared settings until Done; nothing reaches the defaults before
  // then.
  EXPECT_FALSE(platform_.defaults->objectForKey("gsoundORvibrate"));  // nothing stored yet

  press("done");
  EXPECT_EQ(mainWindow_->pages().size(), 1u);
  EXPECT_EQ(mainWindow_->topPage()->screen(), detector);
  // Done stores sound as "YES", theme 1 and the level with six decimals, then pops back to the
  // detector, which shows the bulb and its slider at 12.6.
  EXPECT_EQ(platform_.defaults->stringForKey("gsoundORvibrate"), "YES");
  EXPECT_EQ(platform_.defaults->integerForKey("themeNo"), 1);
  EXPECT_EQ(platform_.defaults->stringForKey("slidervalue"), "12.600000");
  // The detector came back with the new settings.
  EXPECT_TRUE(widget<Gtk::Box>("BulbView").get_visible());
  EXPECT_FLOAT_EQ(widget<Gtk::Scale>("treshhold").get_value(), 12.6f);
}

TEST_F(DetectorWindowTest, PickingASoundPreviewsIt) {
  showDetector();
  press("setupButton");
  // Earlier audio events are cleared so that only the preview is counted.
  platform_.audio->clearEvents();
  // Selecting entry 22 must store it and play that entry's resource file once, as a system sound.
  widget<Gtk::DropDown>("myPickerView").set_selected(22);
  settle();
  EXPECT_EQ(SharedSettings::shared().selectedSound(), 22);
  ASSERT_EQ(platform_.audio->events().size(), 1u);
  const RecordingAudioService::Event& played = platform_.audio->events()[0];
  EXPECT_EQ(played.kind, RecordingAudioService::Event::Kind::kSystemSound);
  EXPECT_EQ(played.path, std::string(HUMVOLT_RESOURCES_DIR) + "/Temple Bell Huge.wav");
}

TEST_F(DetectorWindowTest, TheGraphShowsTheRawFieldAndCloses) {
  showDetector();
  press("graphButton");
  ASSERT_TRUE(
      std::dynamic_pointer_cast<FieldGraphViewController>(mainWindow_->topPage()->screen()));
  // The raw components appear with one decimal each, and their magnitude sqrt(9 + 16) appears as
  // 5.0.
  platform_.headings->push(3, 4, 0);
  settle();
  EXPECT_EQ(Text(widget<Gtk::Label>("xLabel")), "3.0");
  EXPECT_EQ(Text(widget<Gtk::Label>("yLabel")), "4.0");
  EXPECT_EQ(Text(widget<Gtk::Label>("zLabel")), "0.0");
  EXPECT_EQ(Text(widget<Gtk::Label>("magnitudeLabel")), "5.0");
  press("done");
  EXPECT_EQ(mainWindow_->pages().size(), 1u);
}

TEST_F(DetectorWindowTest, PreferencesListTheTableAndRunItsRows) {
  showDetector();
  press("more");
  auto preferences =
      std::dynamic_pointer_cast<PreferencesViewController>(mainWindow_->topPage()->screen());
  ASSERT_TRUE(preferences);
  Gtk::Button& dismiss = widget<Gtk::Button>("headerLeftButton");
  EXPECT_EQ(dismiss.get_label().raw(), "Dismiss");

  // The rows as the table has them: 1, none, 5 and 1.
  Gtk::Box& table = widget<Gtk::Box>("tableView");
  Gtk::Widget* page = table.get_first_child();
  ASSERT_TRUE(page);
  EXPECT_TRUE(ADW_IS_PREFERENCES_PAGE(page->gobj()));
  EXPECT_EQ(preferences->tableView()->sections().size(), 4u);

  // Choosing "Follow us on Twitter" opens the maker's page.
  GtkWidget* row = nullptr;
  std::vector<GtkWidget*> rows;
  std::function<void(GtkWidget*)> collect = [&](GtkWidget* w) {
    if (ADW_IS_ACTION_ROW(w)) rows.push_back(w);
    for (GtkWidget* child = gtk_widget_get_first_child(w); child;
         child = gtk_widget_get_next_sibling(child)) {
      collect(child);
    }
  };
  collect(page->gobj());
  ASSERT_EQ(rows.size(), 7u);
  // The last row with the matching title is the one kept.
  for (GtkWidget* candidate : rows) {
    if (std::string(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(candidate))) ==
        "Follow us on Twitter")
      row = candidate;
  }
  ASSERT_TRUE(row);
  adw_action_row_activate(ADW_ACTION_ROW(row));
  settle();
  ASSERT_EQ(platform_.urlOpener->opened().size(), 1u);
  // Only checks that the opened URL contains the service's name.
  EXPECT_NE(platform_.urlOpener->opened()[0].find("twitter"), std::string::npos);

  press("headerLeftButton");
  EXPECT_EQ(mainWindow_->pages().size(), 1u);
}

// The button labelled `label` anywhere in `root`'s tree, or null.
GtkWidget* FindButton(GtkWidget* root, const std::string& label) {
  // Buttons without a text label return null here and are skipped before the comparison.
  if (GTK_IS_BUTTON(root) && gtk_button_get_label(GTK_BUTTON(root)) &&
      label == gtk_button_get_label(GTK_BUTTON(root)))
    return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = FindButton(child, label)) return found;
  }
  return nullptr;
}

TEST_F(DetectorWindowTest, NoCompassIsAnInWindowCardThatOffersAReplay) {
  // Without a compass, showing the detector raises the "No Compass!" alert; setOffer adds a second
  // button with a callback to that alert's card.
  platform_.headings->setAvailable(false);
  bool offered = false;
  alerts_->setOffer("No Compass!", "Replay a trace file…", [&] { offered = true; });
  showDetector();
  ASSERT_EQ(alerts_->shown().size(), 1u);
  EXPECT_EQ(alerts_->shown()[0].title, "No Compass!");
  EXPECT_EQ(alerts_->openCards(), 1);

  GtkWidget* window = GTK_WIDGET(mainWindow_->gtkWindow().gobj());
  ASSERT_TRUE(FindButton(window, "OK"));
  GtkWidget* replay = FindButton(window, "Replay a trace file…");
  ASSERT_TRUE(replay);
  // Clicking the offer runs its callback and closes the card, which takes its OK button out of the
  // window too.
  g_signal_emit_by_name(replay, "clicked");
  EXPECT_TRUE(offered);
  EXPECT_EQ(alerts_->openCards(), 0);
  EXPECT_FALSE(FindButton(window, "OK"));
}

}  // namespace
}  // namespace humvolt
