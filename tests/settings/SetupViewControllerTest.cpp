/*
 * Drives SetupViewController as a user would, presented over presenter_ with the defaults store,
 * audio recorder and run loop of DetectorFixture, and checks what it reads at load, shows, plays
 * and stores. Loading fills missing slider and sound keys. Picking a row and moving the slider
 * change SharedSettings::shared() at once, while alarm kind and theme reach the store only through
 * dismissInfoViewController. Closing rewrites only keys the user changed or that were absent, and
 * stored values no control can show are kept as they are. The last test follows the whole road
 * from the detector's setup button back to a detector using the new settings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "app/detector/MainStoryboard.hpp"
#include "app/detector/SharedSettings.hpp"
#include "app/detector/SoundCatalogue.hpp"
#include "app/detector/ViewController.hpp"
#include "app/settings/SetupViewController.hpp"
#include "tests/detector/DetectorFixture.hpp"

namespace humvolt {
namespace {

using Stored = std::map<std::string, DefaultsValue>;

// Tests that loop over cases assign a new presenter_ before each openSetup, so every case presents
// on a screen with nothing presented yet; the defaults store is not reset that way and is cleared
// by hand where a case needs it.
class SetupViewControllerTest : public DetectorFixture {
 protected:
  // The setup screen loaded over a stand-in presenting screen.
  std::shared_ptr<SetupViewController> openSetup() {
    // The presenting screen's view is loaded before it presents; setup is presented animated with
    // no completion handler, and tests reach its controls through the returned pointer.
    presenter_->loadViewIfNeeded();
    auto setup = std::make_shared<SetupViewController>();
    presenter_->presentViewController(setup, true, nullptr);
    return setup;
  }

  // Path in the test bundle of catalogue row `row`, named resourceName.extension, which is the
  // file the audio service records for that row's sound.
  std::string soundPath(int row) const {
    const SoundCatalogue::Row& entry = SoundCatalogue::rows()[row];
    return bundleFile(std::string(entry.resourceName) + "." + entry.extension);
  }

  std::shared_ptr<ScreenController> presenter_ = std::make_shared<ScreenController>();
};

TEST_F(SetupViewControllerTest, CleanStoreLoadsTheDefaults) {
  auto setup = openSetup();
  // Loading on an empty store writes exactly two keys, both strings: the slider default with six
  // decimals and sound row 0; gsoundORvibrate and themeNo stay absent.
  EXPECT_EQ(defaults().snapshot(), (Stored{{"slidervalue", std::string("2.000000")},
                                           {"selectedsound", std::string("0")}}));
  EXPECT_EQ(setup->soundORvibrate()->selectedSegmentIndex(), 1);  // vibration
  EXPECT_EQ(setup->themeSegment()->selectedSegmentIndex(), 0);
  EXPECT_EQ(setup->thmNo(), 0);
  EXPECT_EQ(setup->myPickerView()->selectedRowInComponent(0), 0);
  EXPECT_EQ(setup->myPickerView()->titleForRow(0, 0), "Beep Ping");
  EXPECT_TRUE(setup->myPickerView()->showsSelectionIndicator());
  EXPECT_EQ(setup->alarmlevel()->value(), 2.0f);
  EXPECT_EQ(setup->sliderLabel()->text(),
            SetupViewController::kSliderLabelPlaceholder);  // not set at load
  // Loading synchronizes the store at least once; MovingTheThemeWithoutClosingStoresNothing counts
  // from this point.
  EXPECT_GE(defaults().synchronizeCount(), 1);
  EXPECT_TRUE(setup->prefersStatusBarHidden());
}

TEST_F(SetupViewControllerTest, PickerListsTheCatalogueTitlesInOrder) {
  auto setup = openSetup();
  PickerView& picker = *setup->myPickerView();
  EXPECT_EQ(picker.numberOfComponents(), 1);
  // ASSERT rather than EXPECT, so the loops below never index past the rows the picker has.
  ASSERT_EQ(picker.numberOfRowsInComponent(0), 23);
  for (int row = 0; row < 23; ++row)
    EXPECT_EQ(picker.titleForRow(row, 0), SoundCatalogue::rows()[row].title);
  EXPECT_EQ(picker.titleForRow(7, 0), "Bleep loud");
  EXPECT_EQ(picker.titleForRow(19, 0), "Grab");
  for (int row = 0; row < 23; ++row) {
    // Each row's sound ID in toneSSIDs resolves to that row's own file, so IDs follow catalogue
    // order with no row skipped.
    EXPECT_EQ(audio().systemSoundPath(setup->toneSSIDs()[row]), soundPath(row)) << row;
  }
}

TEST_F(SetupViewControllerTest, PickingASoundPreviewsItEvenInVibrationMode) {
  auto setup = openSetup();
  audio().clearEvents();
  // Row 22 is the last of the 23; the stored row changes as soon as it is picked.
  ASSERT_TRUE(setup->myPickerView()->pickRow(22, 0));
  EXPECT_EQ(SharedSettings::shared().selectedSound(), 22);
  // Exactly one event, a system sound of row 22's file: the preview plays even though soundAlarm
  // is still false, meaning vibration.
  ASSERT_EQ(audio().events().size(), 1u);
  EXPECT_EQ(audio().events()[0].kind, RecordingAudioService::Event::Kind::kSystemSound);
  EXPECT_EQ(audio().events()[0].path, soundPath(22));
  EXPECT_FALSE(SharedSettings::shared().soundAlarm());
}

TEST_F(SetupViewControllerTest, SliderShowsAWholePercentAndStoresNothingUntilClosed) {
  auto setup = openSetup();
  Stored before = defaults().snapshot();
  struct Case {
    float value;
    std::string label;
  };
  for (const Case& c :
       {Case{12.6f, "13 %"}, Case{0.4f, "0 %"}, Case{20.0f, "20 %"}, Case{2.5f, "2 %"}}) {
    setup->alarmlevel()->setValue(c.value);
    setup->sliderchanged();
    EXPECT_EQ(setup->sliderLabel()->text(), c.label) << c.value;
    // SharedSettings keeps the exact slider value, not the rounded one on the label.
    EXPECT_EQ(SharedSettings::shared().sliderValue(), c.value);
  }
  // The store is untouched; slider changes reach it only when the screen closes.
  EXPECT_EQ(defaults().snapshot(), before);
}

TEST_F(SetupViewControllerTest, ClosingStoresTheAlarmKindAndTheTheme) {
  struct Case {
    std::int64_t kindSegment;
    std::int64_t themeSegment;
    std::string storedKind;
  };
  // Segment 0 is the sound alarm, stored as "YES", and segment 1 is stored as "NO"; the theme is
  // stored as a 64-bit integer equal to its segment index.
  for (const Case& c : {Case{0, 2, "YES"}, Case{1, 1, "NO"}, Case{0, 0, "YES"}}) {
    SCOPED_TRACE(c.storedKind + " " + std::to_string(c.themeSegment));
    presenter_ = std::make_shared<ScreenController>();
    auto setup = openSetup();
    setup->soundORvibrate()->setSelectedSegmentIndex(c.kindSegment);
    setup->themeSegment()->setSelectedSegmentIndex(c.themeSegment);
    // One segmentchanged call reads both segments: the alarm kind goes to SharedSettings at once
    // and thmNo follows the theme segment.
    setup->segmentchanged();
    EXPECT_EQ(SharedSettings::shared().soundAlarm(), c.kindSegment == 0);
    EXPECT_EQ(setup->thmNo(), c.themeSegment);

    // Closing removes setup from the presenter and writes the two keys checked next.
    setup->dismissInfoViewController();
    EXPECT_EQ(presenter_->presentedViewController(), nullptr);
    EXPECT_EQ(defaults().stringForKey("gsoundORvibrate"), c.storedKind);
    EXPECT_EQ(defaults().objectForKey("themeNo"), std::optional<DefaultsValue>(c.themeSegment));
  }
}

TEST_F(SetupViewControllerTest, MovingTheThemeWithoutClosingStoresNothing) {
  auto setup = openSetup();
  Stored before = defaults().snapshot();
  int syncs = defaults().synchronizeCount();
  setup->themeSegment()->setSelectedSegmentIndex(2);
  setup->segmentchanged();
  EXPECT_EQ(defaults().snapshot(), before);
  // A theme change neither writes nor synchronizes the store before close.
  EXPECT_EQ(defaults().synchronizeCount(), syncs);
}

TEST_F(SetupViewControllerTest, ClosingUntouchedKeepsTheStoredValues) {
  // Values in forms setup would not write itself: a slider string without six decimals and the
  // theme as an integer.
  defaults().setObject("slidervalue", std::string("7.5"));
  defaults().setObject("selectedsound", std::string("5"));
  defaults().setObject("gsoundORvibrate", std::string("YES"));
  defaults().setInteger("themeNo", 1);
  Stored stored = defaults().snapshot();
  auto setup = openSetup();
  EXPECT_EQ(setup->myPickerView()->selectedRowInComponent(0), 5);
  EXPECT_EQ(setup->soundORvibrate()->selectedSegmentIndex(), 0);
  EXPECT_EQ(setup->themeSegment()->selectedSegmentIndex(), 1);
  EXPECT_EQ(setup->alarmlevel()->value(), 7.5f);
  setup->dismissInfoViewController();
  // Closing with nothing touched leaves the store exactly as it was; "7.5" is not reformatted to
  // "7.500000".
  EXPECT_EQ(defaults().snapshot(), stored);
}

// A setting the user leaves alone is not narrowed to its field's type nor
// reformatted; the ones the user changes are written in their usual forms.
TEST_F(SetupViewControllerTest, ClosingRewritesOnlyWhatTheUserChanged) {
  struct Case {
    std::string what;
    Stored stored;
    std::function<void(SetupViewController&)> change;
    Stored after;
  };
  // Each value is readable but odd: 1e39 is beyond float range, 99999999999 beyond 32 bits, "yes"
  // is not the exact "YES", and themeNo is a string rather than an integer.
  const Stored odd = {{"slidervalue", std::string("1e39")},
                      {"selectedsound", std::string("99999999999")},
                      {"gsoundORvibrate", std::string("yes")},
                      {"themeNo", std::string("2")}};
  // Builds a change that moves the theme segment to `index` and reports it.
  auto theme = [](std::int64_t index) {
    return [index](SetupViewController& setup) {
      setup.themeSegment()->setSelectedSegmentIndex(index);
      setup.segmentchanged();
    };
  };
  const Case cases[] = {
      {"nothing changed", odd, [](SetupViewController&) {}, odd},
      {"only the theme",
       odd,
       theme(0),
       {{"slidervalue", std::string("1e39")},
        {"selectedsound", std::string("99999999999")},
        {"gsoundORvibrate", std::string("yes")},
        {"themeNo", std::int64_t{0}}}},
      {"a row that wraps to a valid one in 32 bits",
       {{"selectedsound", std::string("4294967301")}},
       [](SetupViewController& setup) {
         // 4294967301 is 2^32 + 5, so cut to 32 bits it would be row 5; no selection shows it is
         // not narrowed. Absent keys are still written: the slider default at load, and "NO" and
         // theme 0 at close.
         EXPECT_EQ(setup.myPickerView()->selectedRowInComponent(0), PickerView::kNoSelection);
       },
       {{"slidervalue", std::string("2.000000")},
        {"selectedsound", std::string("4294967301")},
        {"gsoundORvibrate", std::string("NO")},
        {"themeNo", std::int64_t{0}}}},
      {"sound, slider and alarm kind",
       odd,
       [](SetupViewController& setup) {
         // Three settings changed are rewritten in their usual forms ("3", "12.500000", "YES"),
         // while the untouched theme keeps its string "2".
         setup.myPickerView()->pickRow(3, 0);
         setup.alarmlevel()->setValue(12.5f);
         setup.sliderchanged();
         setup.soundORvibrate()->setSelectedSegmentIndex(0);
         setup.segmentchanged();
       },
       {{"slidervalue", std::string("12.500000")},
        {"selectedsound", std::string("3")},
        {"gsoundORvibrate", std::string("YES")},
        {"themeNo", std::string("2")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every key is removed before each case, so values of one case cannot leak into the next.
    for (const auto& [key, value] : defaults().snapshot()) defaults().removeObjectForKey(key);
    for (const auto& [key, value] : c.stored) defaults().setObject(key, value);
    presenter_ = std::make_shared<ScreenController>();
    auto setup = openSetup();
    // The case's user actions run between loading and closing.
    c.change(*setup);
    setup->dismissInfoViewController();
    EXPECT_EQ(defaults().snapshot(), c.after);
  }
}

TEST_F(SetupViewControllerTest, UnreadableStoredValuesReadAsZeroAndOnlyExactYesMeansSound) {
  defaults().setObject("slidervalue", std::string("loud"));
  defaults().setObject("selectedsound", std::string("bell"));
  defaults().setObject("gsoundORvibrate", std::string("yes"));
  auto setup = openSetup();
  // Text that does not parse as a number reads as 0, for both the slider and the sound row.
  EXPECT_EQ(SharedSettings::shared().sliderValue(), 0.0f);
  EXPECT_EQ(SharedSettings::shared().selectedSound(), 0);
  // Only the exact "YES" means a sound alarm; lowercase "yes" reads as vibration, shown as segment
  // 1.
  EXPECT_FALSE(SharedSettings::shared().soundAlarm());
  EXPECT_EQ(setup->soundORvibrate()->selectedSegmentIndex(), 1);
}

// Values no control can show are kept, shown as no selection, and play nothing.
TEST_F(SetupViewControllerTest, OutOfRangeSoundAndThemeAreKeptWithoutSelectionOrSound) {
  struct Case {
    std::string sound;
    std::int64_t theme;
  };
  // Rows run 0 to 22, so "23" is one past the end, "-1" is negative and 2147483647 is the largest
  // 32-bit int; themes 3, -5 and 2^40 lie beyond the indices the other tests use.
  for (const Case& c : {Case{"23", 3}, Case{"-1", -5}, Case{"2147483647", 1LL << 40}}) {
    SCOPED_TRACE(c.sound);
    defaults().setObject("selectedsound", c.sound);
    defaults().setInteger("themeNo", c.theme);
    presenter_ = std::make_shared<ScreenController>();
    audio().clearEvents();
    auto setup = openSetup();
    EXPECT_EQ(setup->myPickerView()->selectedRowInComponent(0), PickerView::kNoSelection);
    // The theme segment reports the stored index unchanged, 2^40 included.
    EXPECT_EQ(setup->themeSegment()->selectedSegmentIndex(), c.theme);
    // Picking such a row fails and, as checked next, plays nothing.
    EXPECT_FALSE(setup->myPickerView()->pickRow(std::stoll(c.sound), 0));
    EXPECT_TRUE(audio().events().empty());
    setup->dismissInfoViewController();
    // Closing keeps both values exactly as they were stored.
    EXPECT_EQ(defaults().stringForKey("selectedsound"), c.sound);
    EXPECT_EQ(defaults().integerForKey("themeNo"), c.theme);
  }
}

TEST_F(SetupViewControllerTest, TextFieldAndToggleButtonsKeepTheirStateOnScreen) {
  auto setup = openSetup();
  TextField& field = *setup->keyMailAdressTxt();
  field.becomeFirstResponder();
  field.setText("me@example.com");
  // The return-key handler resigns the field's first responder.
  setup->ReturnKeyButton(field);
  EXPECT_FALSE(field.isFirstResponder());
  // changeselected toggles only the button it is given: twice returns it to unselected, and the
  // other email button never changes.
  setup->changeselected(*setup->emailButton());
  EXPECT_TRUE(setup->emailButton()->isSelected());
  setup->changeselected(*setup->emailButton());
  EXPECT_FALSE(setup->emailButton()->isSelected());
  EXPECT_FALSE(setup->emailFullchargeButton()->isSelected());
}

TEST_F(SetupViewControllerTest, MadeFromALayoutFileItIsTitledWithAWrenchTab) {
  // The tab image has to exist in the bundle before loading, since its resolved path is checked
  // below.
  bundleDir_.write("wrench.png", "png");
  auto setup = SetupViewController::initWithNibName("SetupViewController", *platform_.bundle);
  EXPECT_EQ(setup->title(), "Setup");  // no string table: the key itself
  ASSERT_TRUE(setup->tabBarItemImage().has_value());
  EXPECT_EQ(setup->tabBarItemImage()->path, bundleFile("wrench.png"));
}

// The whole road: the detector opens setup, the user changes sound,
// sensitivity, alarm kind and theme and closes it, and the detector works
// with the new settings from then on.
TEST_F(SetupViewControllerTest, DetectorTakesOverTheSettingsChosenInSetup) {
  // Registering the main storyboard lets setupButton create setup by its storyboard identifier.
  RegisterMainStoryboard();
  std::shared_ptr<ViewController> detector = showDetector();
  ASSERT_FALSE(detector->isSoundOn());
  ASSERT_EQ(detector->thmNo(), 0);

  // The detector presents setup itself, and the presented controller must be a
  // SetupViewController.
  detector->setupButton();
  auto setup = std::dynamic_pointer_cast<SetupViewController>(detector->presentedViewController());
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->storyboardIdentifier(), "SetupViewController");

  ASSERT_TRUE(setup->myPickerView()->pickRow(22, 0));
  setup->alarmlevel()->setValue(12.6f);
  setup->sliderchanged();
  setup->soundORvibrate()->setSelectedSegmentIndex(0);
  setup->segmentchanged();
  setup->themeSegment()->setSelectedSegmentIndex(1);
  setup->segmentchanged();
  setup->dismissInfoViewController();
  // Runs pending run-loop work, so anything queued by closing happens before the detector's state
  // is checked.
  runLoop().runUntilIdle();

  EXPECT_EQ(detector->presentedViewController(), nullptr);
  // Segment 0 turned sound on and vibration off; theme 1 shows BulbView and hides InstrumentView.
  EXPECT_TRUE(detector->isSoundOn());
  EXPECT_FALSE(detector->isVibrate());
  EXPECT_EQ(detector->thmNo(), 1);
  EXPECT_TRUE(detector->InstrumentView()->isHidden());
  EXPECT_FALSE(detector->BulbView()->isHidden());
  // The threshold slider shows the 12.6 set in setup, and the detector's own sensitivity value is
  // 1.5.
  EXPECT_EQ(detector->treshhold()->value(), 12.6f);
  EXPECT_FLOAT_EQ(detector->SensitivityValue(), 1.5f);
  EXPECT_EQ(SharedSettings::shared().selectedSound(), 22);

  // An alarm now beeps (no vibration) and lights the bulb theme's lamp.
  audio().clearEvents();
  // Sixty identical heading samples are pushed to drive the detector into an alarm.
  for (int i = 0; i < 60; ++i) headings().push(0, 0, 300);
  ASSERT_TRUE(detector->BulbImage()->image().has_value());
  EXPECT_EQ(detector->BulbImage()->image()->name, "Bulb01.png");
  bool beeped = false;
  // No event may carry the vibrate sound ID, and at least one must be a player playing beep_m.wav.
  for (const RecordingAudioService::Event& event : audio().events()) {
    EXPECT_NE(event.id, kSystemSoundVibrate);
    if (event.kind == RecordingAudioService::Event::Kind::kPlayerPlay &&
        event.path == bundleFile("beep_m.wav")) {
      beeped = true;
    }
  }
  EXPECT_TRUE(beeped);

  // The detector's one-shot sound plays the sound chosen in setup.
  audio().clearEvents();
  // playsound makes a single event with row 22's file, the row picked in setup.
  detector->playsound();
  ASSERT_EQ(audio().events().size(), 1u);
  EXPECT_EQ(audio().events()[0].path, soundPath(22));
}

}  // namespace
}  // namespace humvolt
