/*
 * Checks the detector screen around its updates. On a clean store it checks what loading writes
 * and reads. It covers the no-compass alert, the two-second calibration message timers, location
 * errors, the FromBaseLine restart flag, the slider and settings loading, and buttons that present
 * storyboard screens. Teardown must stop heading updates and any beep. Timers run on the fixture's
 * run loop, which advances virtual time, and alerts and audio are read from the recording platform
 * services.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/graph/LowpassFilter.hpp"
#include "platform/ui/Storyboard.hpp"
#include "tests/detector/DetectorFixture.hpp"

namespace humvolt {
namespace {

using DetectorScreenTest = DetectorFixture;

TEST_F(DetectorScreenTest, LoadOnACleanStore) {
  auto detector = showDetector();

  // A clean store gets the slider and selected sound written as strings at load. The
  // sound-or-vibrate key stays absent, which means vibrate mode.
  EXPECT_EQ(defaults().stringForKey("slidervalue"), "2.0") << "the detector's own default form";
  EXPECT_EQ(defaults().stringForKey("selectedsound"), "0");
  EXPECT_FALSE(defaults().objectForKey("gsoundORvibrate").has_value());
  EXPECT_EQ(detector->treshhold()->value(), 2.0f);
  EXPECT_EQ(detector->sliderLabel()->text(), "2.0");
  EXPECT_EQ(detector->SensitivityValue(), 1.3f);
  EXPECT_TRUE(detector->isVibrate());
  EXPECT_FALSE(detector->isSoundOn());
  EXPECT_EQ(detector->thmNo(), 0);
  EXPECT_TRUE(detector->tempslider()->isHidden());
  ASSERT_TRUE(detector->led()->image().has_value());
  EXPECT_EQ(detector->led()->image()->name, "green.png");

  // The default filter is the adaptive lowpass with constant 1/13.
  auto* lowpass = dynamic_cast<LowpassFilter*>(detector->filter().get());
  ASSERT_NE(lowpass, nullptr);
  EXPECT_TRUE(lowpass->isAdaptive());
  EXPECT_DOUBLE_EQ(lowpass->filterConstant(), 1.0 / 13.0);

  ASSERT_NE(detector->locationManager(), nullptr);
  EXPECT_TRUE(detector->locationManager()->isUpdatingHeading());
  EXPECT_TRUE(detector->locationManager()->headingFilterNone());
  EXPECT_TRUE(platform_.alerts->shown().empty());

  // Calibrated twice at load: absolute mode, zero baseline, the reset message.
  EXPECT_FALSE(detector->BaseLineControl());
  EXPECT_EQ(detector->BaseLineValue(), 0.0f);
  EXPECT_FALSE(detector->calLabel()->isHidden());
  EXPECT_EQ(detector->BaseLineSetLabel()->text(), "BaseLine is reset");
  EXPECT_EQ(detector->BaseLineSetLabel()->backgroundColor(), Color::kBlack);
  // The message from loading clears exactly 2 s later, not at 1.99, and its background turns from
  // black to clear at the same moment.
  runLoop().advanceTo(1.99);
  EXPECT_EQ(detector->BaseLineSetLabel()->text(), "BaseLine is reset");
  runLoop().advanceTo(2.0);
  EXPECT_EQ(detector->BaseLineSetLabel()->text(), "");
  EXPECT_EQ(detector->BaseLineSetLabel()->backgroundColor(), Color::kClear);
}

// Without a magnetometer there is no location manager, one alert with a single OK button is shown,
// and the heading source has no subscriber.
TEST_F(DetectorScreenTest, NoMagnetometerShowsTheNoCompassAlertAndNoReadings) {
  headings().setAvailable(false);
  auto detector = showDetector();
  EXPECT_EQ(detector->locationManager(), nullptr);
  EXPECT_EQ(
      platform_.alerts->shown(),
      (std::vector<Alert>{{"No Compass!",
                           "This device does not have the ability to measure magnetic fields.",
                           "OK",
                           {}}}));
  EXPECT_FALSE(headings().hasSubscribers());
  // viewWillAppear must cope with the null location manager.
  detector->viewWillAppear(false);  // nothing to restart
}

// The first press at 5.0 sets the baseline to 424 (42.4 µT × 10 at gain 1.0). The second press at
// 6.0 resets it. The first press's timer at 7.0 clears the second message after only one second,
// and by 8.0 both timers have fired.
TEST_F(DetectorScreenTest, CalibratingTwiceWithinTwoSecondsLetsTheFirstTimerClearTheSecondMessage) {
  defaults().setObject("slidervalue", std::string("0"));
  auto detector = showDetector();
  detector->setFilter(std::make_shared<AccelerometerFilter>());
  runLoop().advanceTo(5.0);
  headings().push(42.4, 0, 0);

  detector->calibrateButton();  // t 5.0
  EXPECT_EQ(detector->BaseLineSetLabel()->text(), "BaseLine is set to 424");
  runLoop().advanceTo(6.0);
  detector->calibrateButton();  // t 6.0
  EXPECT_EQ(detector->BaseLineSetLabel()->text(), "BaseLine is reset");
  EXPECT_EQ(detector->BaseLineSetLabel()->backgroundColor(), Color::kBlack);

  runLoop().advanceTo(7.0);  // the first press's timer
  EXPECT_EQ(detector->BaseLineSetLabel()->text(), "");
  EXPECT_EQ(detector->BaseLineSetLabel()->backgroundColor(), Color::kClear);
  runLoop().advanceTo(8.0);
  EXPECT_EQ(runLoop().pendingTimers(), 0u);
}

TEST_F(DetectorScreenTest, TheCalibrationTimerOutlivingTheScreenDoesNothing) {
  auto detector = showDetector();
  std::weak_ptr<ViewController> weak = detector;
  // Releasing both the detector and the window must free the screen, as the expired weak pointer
  // shows, while its two-second timer is still pending.
  detector.reset();
  window_.reset();
  EXPECT_TRUE(weak.expired());
  runLoop().advanceTo(3.0);  // must not touch the freed screen
}

TEST_F(DetectorScreenTest, DeniedAccessStopsUpdatesOtherErrorsAreIgnored) {
  auto detector = showDetector();
  // A heading failure leaves updates running; only a denied error stops them, after which pushed
  // headings no longer change the magnitude.
  headings().fail(kLocationErrorHeadingFailure);
  EXPECT_TRUE(detector->locationManager()->isUpdatingHeading());
  headings().fail(kLocationErrorDenied);
  EXPECT_FALSE(detector->locationManager()->isUpdatingHeading());
  double before = detector->magnitude();
  headings().push(100, 0, 0);
  EXPECT_EQ(detector->magnitude(), before);
}

TEST_F(DetectorScreenTest, FromBaseLineRestartsUpdatesOnTheNextAppearance) {
  auto detector = showDetector();
  headings().fail(kLocationErrorDenied);
  // After a denial, appearing again restarts updates only when the stored FromBaseLine flag is
  // true, and that restart stores the flag back as false.
  detector->viewWillAppear(false);
  EXPECT_FALSE(detector->locationManager()->isUpdatingHeading()) << "FromBaseLine is NO";

  defaults().setBool("FromBaseLine", true);
  detector->viewWillAppear(false);
  EXPECT_TRUE(detector->locationManager()->isUpdatingHeading());
  EXPECT_EQ(defaults().objectForKey("FromBaseLine"), DefaultsValue(false));
}

// A slider change stores the position in the shared record and in the store as "%f", synchronizing
// once, and shows it with one decimal. The gain stays 1.3 until the next viewDidAppear reloads it;
// 12.25 lies in the (10, 15] band, which gives 1.5.
TEST_F(DetectorScreenTest, SliderChangeStoresThePositionButTheGainWaitsForTheNextAppearance) {
  auto detector = showDetector();
  int syncs = defaults().synchronizeCount();
  detector->treshhold()->setValue(12.25f);
  detector->sliderchanged();
  EXPECT_EQ(SharedSettings::shared().sliderValue(), 12.25f);
  EXPECT_EQ(detector->sliderLabel()->text(), "12.2");
  EXPECT_EQ(defaults().stringForKey("slidervalue"), "12.250000");
  EXPECT_EQ(defaults().synchronizeCount(), syncs + 1);
  EXPECT_EQ(detector->SensitivityValue(), 1.3f);

  detector->viewDidAppear(false);
  EXPECT_EQ(detector->SensitivityValue(), 1.5f);
}

// Every value is stored as a string: emfOn written as "YES" counts as on, and "16" falls in the
// 1.6 gain band. The load synchronizes exactly once and leaves the slider label untouched.
TEST_F(DetectorScreenTest, LoadValuesReadsEverySetting) {
  auto detector = showDetector();
  defaults().setObject("slidervalue", std::string("16"));
  defaults().setObject("selectedsound", std::string("7"));
  defaults().setObject("gsoundORvibrate", std::string("YES"));
  defaults().setObject("emfOn", std::string("YES"));  // as a settings pane writes it
  defaults().setObject("themeNo", std::string("2"));
  int syncs = defaults().synchronizeCount();
  detector->viewDidAppear(false);

  EXPECT_EQ(SharedSettings::shared().sliderValue(), 16.0f);
  EXPECT_EQ(SharedSettings::shared().selectedSound(), 7);
  EXPECT_TRUE(SharedSettings::shared().soundAlarm());
  EXPECT_TRUE(detector->isSoundOn());
  EXPECT_FALSE(detector->isVibrate());
  EXPECT_TRUE(detector->isEmfShow());
  EXPECT_EQ(detector->thmNo(), 2);
  EXPECT_EQ(detector->SensitivityValue(), 1.6f);
  EXPECT_EQ(detector->sliderLabel()->text(), "2.0") << "the label is left as it was";
  EXPECT_EQ(defaults().synchronizeCount(), syncs + 1);
}

// A screen that stands for one the detector presents.
class StandInScreen : public ScreenController {};

// Each button builds its screen from the "Main" storyboard. A factory that returns null presents
// nothing. A real screen is presented under its identifier while heading updates go on. Each case
// dismisses the screen and restores the null factory, so the next case starts the same way.
TEST_F(DetectorScreenTest, ButtonsPresentTheirScreensFromTheMainStoryboard) {
  auto detector = showDetector();
  std::shared_ptr<Storyboard> main = Storyboard::storyboardWithName("Main");
  struct Case {
    const char* identifier;
    void (ViewController::*button)();
  } cases[] = {
      {"FieldGraphViewController", &ViewController::graphButton},
      {"SetupViewController", &ViewController::setupButton},
      {"PreferencesViewController", &ViewController::moreButton},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    main->registerViewController(c.identifier, [] { return nullptr; });
    (detector.get()->*c.button)();
    EXPECT_EQ(detector->presentedViewController(), nullptr) << "nothing to present";

    main->registerViewController(c.identifier, [] { return std::make_shared<StandInScreen>(); });
    (detector.get()->*c.button)();
    ASSERT_NE(detector->presentedViewController(), nullptr);
    EXPECT_EQ(detector->presentedViewController()->storyboardIdentifier(), c.identifier);
    EXPECT_TRUE(detector->locationManager()->isUpdatingHeading()) << "keeps running underneath";
    detector->dismissViewControllerAnimated(true, nullptr);
    main->registerViewController(c.identifier, [] { return nullptr; });
  }
}

// Fifty alarming updates in sound mode leave one beep playing; releasing the window and the
// detector unsubscribes from headings and stops that player.
TEST_F(DetectorScreenTest, DestroyingTheScreenStopsItsUpdatesAndItsBeep) {
  defaults().setObject("gsoundORvibrate", std::string("YES"));
  auto detector = showDetector();
  for (int i = 0; i < 50; ++i) headings().push(100, 0, 0);
  EXPECT_EQ(audio().playingCount(), 1);
  window_.reset();
  detector.reset();
  EXPECT_FALSE(headings().hasSubscribers());
  EXPECT_EQ(audio().playingCount(), 0);
}

}  // namespace
}  // namespace humvolt
