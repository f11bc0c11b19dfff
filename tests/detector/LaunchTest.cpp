/*
 * Tests the detector app's launch path: the delegate's finish-launching step, its loadValues and
 * saveValues, and ApplicationMain putting the detector screen into a window. Every test reads and
 * writes the fixture's defaults() store and the process-wide SharedSettings::shared() object, so a
 * case first sets whatever it later checks. The values are stored as text and parsed back on load.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/detector/AppDelegate.hpp"
#include "app/detector/ApplicationMain.hpp"
#include "backend/Backend.hpp"
#include "backend/internal/BKCommandCache.hpp"
#include "tests/detector/DetectorFixture.hpp"

namespace humvolt {
namespace {

// Launching queues the app-opened event; these tests keep it on disk rather
// than let the queue look for a server.
class LaunchTest : public DetectorFixture {
 protected:
  // This runs before each test body, so the hold is in place before any delegate launches.
  LaunchTest() { BKCommandCache::holdDefaultInstance(); }
};

TEST_F(LaunchTest, FirstLaunchOnACleanStoreStoresTheDefaultsAsText) {
  AppDelegate delegate;
  EXPECT_TRUE(delegate.applicationDidFinishLaunchingWithOptions(nullptr));

  std::map<std::string, DefaultsValue> stored = defaults().snapshot();
  // On a clean store the launch writes exactly these two texts, with the slider's 2.0 formatted to
  // six decimals and the sound as a plain integer, and writes no sound-alarm key.
  EXPECT_EQ(stored, (std::map<std::string, DefaultsValue>{
                        {"slidervalue", std::string("2.000000")},
                        {"selectedsound", std::string("0")},
                    }));
  EXPECT_GE(defaults().synchronizeCount(), 1);
  const SharedSettings& settings = SharedSettings::shared();
  EXPECT_FALSE(settings.soundAlarm());
  EXPECT_EQ(settings.sliderValue(), 2.0f);
  EXPECT_EQ(settings.selectedSound(), 0);

  // The launch also configures the backend with the delegate's own application id and client key.
  EXPECT_EQ(Backend::getApplicationId(), AppDelegate::kBackendApplicationId);
  EXPECT_EQ(Backend::getClientKey(), AppDelegate::kBackendClientKey);
}

TEST_F(LaunchTest, LoadValuesReadsStoredTextsAndKeepsThem) {
  defaults().setObject("slidervalue", std::string("7.5"));
  defaults().setObject("selectedsound", std::string("3"));
  // loadValues parses "7.5" into 7.5f and "3" into 3 but does not rewrite the stored texts in the
  // six-decimal form that saveValues uses.
  AppDelegate().loadValues();
  EXPECT_EQ(SharedSettings::shared().sliderValue(), 7.5f);
  EXPECT_EQ(SharedSettings::shared().selectedSound(), 3);
  EXPECT_EQ(defaults().stringForKey("slidervalue"), "7.5");
  EXPECT_EQ(defaults().stringForKey("selectedsound"), "3");
}

TEST_F(LaunchTest, SoundAlarmOnlyForTheExactTextYes) {
  // Only the exact string "YES" turns the alarm on: other cases, prefixes, a trailing space and
  // non-string values such as a bool true or the integer 1 all read as off.
  struct Case {
    DefaultsValue stored;
    bool soundAlarm;
  } cases[] = {
      {std::string("YES"), true}, {std::string("yes"), false},  {std::string("NO"), false},
      {std::string("Y"), false},  {std::string("YES "), false}, {true, false},
      {std::int64_t{1}, false},
  };
  for (const Case& c : cases) {
    defaults().setObject("gsoundORvibrate", c.stored);
    // The flag starts opposite to the expected result, so each case proves that loadValues set it.
    SharedSettings::shared().setSoundAlarm(!c.soundAlarm);
    AppDelegate().loadValues();
    EXPECT_EQ(SharedSettings::shared().soundAlarm(), c.soundAlarm)
        << testing::PrintToString(c.stored);
    // The stored value is compared unchanged, so loadValues must not normalise a value it reads as
    // off to "NO".
    EXPECT_EQ(defaults().objectForKey("gsoundORvibrate"), c.stored) << "nothing is written back";
  }
}

TEST_F(LaunchTest, SaveValuesStoresTheFormattedTexts) {
  SharedSettings& settings = SharedSettings::shared();
  settings.setSoundAlarm(true);
  settings.setSelectedSound(3);
  settings.setSliderValue(12.5f);
  int syncs = defaults().synchronizeCount();
  // saveValues writes the slider to six decimals (12.5 becomes "12.500000"), the sound as an
  // integer and the alarm as "YES" or "NO", then synchronizes exactly once.
  AppDelegate().saveValues();
  EXPECT_EQ(defaults().stringForKey("slidervalue"), "12.500000");
  EXPECT_EQ(defaults().stringForKey("selectedsound"), "3");
  EXPECT_EQ(defaults().stringForKey("gsoundORvibrate"), "YES");
  EXPECT_EQ(defaults().synchronizeCount(), syncs + 1);

  settings.setSoundAlarm(false);
  AppDelegate().saveValues();
  EXPECT_EQ(defaults().stringForKey("gsoundORvibrate"), "NO");
}

TEST_F(LaunchTest, ApplicationMainLaunchesThenShowsTheDetectorInTheWindow) {
  defaults().setObject("slidervalue", std::string("12"));
  AppDelegate delegate;
  auto window = std::make_shared<Window>();
  // ApplicationMain runs the delegate's launch, which loads the settings, and only then sets the
  // detector screen as the window's root view controller.
  EXPECT_TRUE(ApplicationMain(window, delegate));

  EXPECT_EQ(delegate.window(), window);
  auto detector = std::dynamic_pointer_cast<ViewController>(window->rootViewController());
  ASSERT_NE(detector, nullptr);
  EXPECT_EQ(detector->storyboardIdentifier(), "ViewController");
  EXPECT_TRUE(detector->isViewLoaded());
  // The launch loaded the settings before the screen: the screen found them.
  EXPECT_EQ(detector->treshhold()->value(), 12.0f);
  // SensitivityValue is derived from the slider when the view loads, and a stored 12 yields 1.5.
  EXPECT_EQ(detector->SensitivityValue(), 1.5f);
  ASSERT_NE(detector->locationManager(), nullptr);
  EXPECT_TRUE(detector->locationManager()->isUpdatingHeading());
}

}  // namespace
}  // namespace humvolt
