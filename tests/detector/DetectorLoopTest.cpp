/*
 * Drives the detector's per-heading update through the scripted heading source. Each test checks
 * one outcome: the milligauss read-out, the gain bands from the slider, alarm thresholds in
 * absolute and baseline mode, beep restarts, vibration, theme lamp images, the needle animation,
 * or rejection of headings that are no field reading. Most tests swap in the pass-through
 * AccelerometerFilter, so that a reading equals the pushed µT times 10 times the gain; the default
 * adaptive lowpass needs many headings to converge. soundsOf clears the recorded audio, runs one
 * update and names each event in order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/graph/HighpassFilter.hpp"
#include "app/graph/LowpassFilter.hpp"
#include "tests/detector/DetectorFixture.hpp"

namespace humvolt {
namespace {

// Needle angles below are fractions of this value; the detector's own pi is single precision,
// 3.1415927f.
constexpr double kPi = 3.141592653589793;
// soundsOf reports a system sound with this id as "vibrate" and any other system sound as
// "system".
constexpr std::uint32_t kVibrate = 0xFFF;

// The detector loop, with the filter replaced by the pass-through base where
// a test needs exact readings.
class DetectorLoopTest : public DetectorFixture {
 protected:
  std::shared_ptr<ViewController> showWithExactReadings() {
    auto detector = showDetector();
    // Replaces the adaptive lowpass installed while the detector was shown; the setting applies to
    // later headings only.
    detector->setFilter(std::make_shared<AccelerometerFilter>());
    return detector;
  }

  // Sound events of the last update: players started ("play"), stopped
  // ("stop") and vibrations ("vibrate"), in order.
  std::vector<std::string> soundsOf(const std::function<void()>& update) {
    // Clearing first keeps events from earlier updates out of the result.
    audio().clearEvents();
    update();
    std::vector<std::string> sounds;
    for (const RecordingAudioService::Event& event : audio().events()) {
      switch (event.kind) {
        case RecordingAudioService::Event::Kind::kPlayerPlay:
          sounds.push_back("play");
          break;
        case RecordingAudioService::Event::Kind::kPlayerStop:
          sounds.push_back("stop");
          break;
        case RecordingAudioService::Event::Kind::kSystemSound:
          sounds.push_back(event.id == kVibrate ? "vibrate" : "system");
          break;
      }
    }
    return sounds;
  }
};

// (30, 0, 40) has length 50 µT. That is 500 mG, times the 1.3 gain of the default slider position
// 2.0, giving 650 mG, which is above the 600 mG alarm level. The 3000 headings let the adaptive
// filter settle within 1e-3.
TEST_F(DetectorLoopTest, SteadyFiftyMicroteslaReadsSixHundredFiftyMilligaussAndAlarms) {
  defaults().setBool("emfOn", true);
  auto detector = showDetector();
  ASSERT_EQ(detector->filter()->name(), "Adaptive Lowpass Filter");
  for (int i = 0; i < 3000; ++i) headings().push(30, 0, 40);  // length 50
  EXPECT_EQ(detector->SensitivityValue(), 1.3f);              // slider 2.0
  EXPECT_NEAR(detector->magnitude(), 650.0, 1e-3);
  EXPECT_TRUE(detector->alarmDecision());
  EXPECT_EQ(detector->measureLabel()->text(), "650 mG");
}

TEST_F(DetectorLoopTest, GainBands) {
  struct Case {
    float position;
    float gain;
  } cases[] = {
      {-1.0f, 1.0f}, {0.0f, 1.0f},  {0.5f, 1.3f},  {5.0f, 1.3f},  {5.01f, 1.4f}, {10.0f, 1.4f},
      {10.5f, 1.5f}, {15.0f, 1.5f}, {15.5f, 1.6f}, {20.0f, 1.6f}, {20.5f, 1.0f}, {100.0f, 1.0f},
  };
  auto detector = showDetector();
  for (const Case& c : cases) {
    // Written with "%f", the same form the slider change stores.
    defaults().setObject("slidervalue", StringPrintf("%f", c.position));
    // The log is cleared so that exactly one sliderValue line, from this load, is found.
    clearLog();
    detector->viewDidAppear(false);  // loadValues
    EXPECT_EQ(detector->treshhold()->value(), c.position);
    EXPECT_EQ(detector->SensitivityValue(), c.gain) << "position " << c.position;
    // loadValues logs the position it read with the "%f" format.
    EXPECT_EQ(logLinesStartingWith("sliderValue==="),
              std::vector<std::string>{StringPrintf("sliderValue===%f", c.position)});
  }
}

TEST_F(DetectorLoopTest, AlarmThresholds) {
  struct Case {
    const char* name;
    // Field values are in µT; the read-out is ten times that in mG.
    double baselineField;  // µT read before calibrating; < 0: absolute mode
    double field;          // µT of the update under test (gain 1.0)
    bool alarm;
    const char* readout;
  } cases[] = {
      {"absolute, exactly 600", -1, 60.0, false, "600 mG"},
      {"absolute, just above 600", -1, 60.001, true, "600 mG"},
      {"absolute, well above", -1, 150.0, true, "1500 mG"},
      {"baseline, exactly 100 over", 50, 60.0, true, "100 mG"},
      {"baseline, read-out capped at 100", 50, 150.0, true, "100 mG"},
      {"baseline, just under 100 over", 50, 59.99, false, "100 mG"},  // 99.9 rounds up
      {"baseline, below the baseline", 50, 20.0, false, "0 mG"},
  };
  // Each case shows a fresh detector, so calibration and loaded settings never carry over between
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    defaults().setObject("slidervalue", std::string("0"));  // gain 1.0
    defaults().setBool("emfOn", true);
    auto detector = showWithExactReadings();
    // One calibrate press with a reading in place enters baseline mode with that reading (50 µT,
    // 500 mG) as the baseline. Showing the detector leaves it in absolute mode.
    if (c.baselineField >= 0) {
      headings().push(c.baselineField, 0, 0);
      detector->calibrateButton();
      ASSERT_TRUE(detector->BaseLineControl());
    }
    headings().push(c.field, 0, 0);
    // In absolute mode the alarm needs more than 600 mG: 60.0 µT gives exactly 600 and stays
    // quiet. In baseline mode 100 mG over the baseline is enough: 60 µT is 600 − 500 = 100 and
    // alarms, while 59.99 µT is 99.9 and does not.
    EXPECT_EQ(detector->alarmDecision(), c.alarm);
    EXPECT_EQ(detector->measureLabel()->text(), c.readout);
    // Below the baseline the magnitude is 0, never negative.
    EXPECT_GE(detector->magnitude(), 0.0);
  }
}

// Before calibration, BaseLineValue tracks the normal reading: 50 µT gives 500. After calibration
// it stays at 500, and 55 µT (550 mG) reads 550 − 500 = 50. Baseline mode logs the baseline and
// the magnitude on each update.
TEST_F(DetectorLoopTest, BaselineFollowsTheReadingUntilCalibratedAndLogsInBaselineMode) {
  defaults().setObject("slidervalue", std::string("0"));
  auto detector = showWithExactReadings();
  headings().push(30, 0, 40);
  EXPECT_EQ(detector->BaseLineValue(), 500.0f);
  EXPECT_EQ(detector->NormalValue(), 500.0f);
  detector->calibrateButton();
  EXPECT_EQ(detector->BaseLineSetLabel()->text(), "BaseLine is set to 500");
  clearLog();
  headings().push(55, 0, 0);
  EXPECT_EQ(detector->BaseLineValue(), 500.0f);
  EXPECT_DOUBLE_EQ(detector->magnitude(), 50.0);
  EXPECT_EQ(logLines(),
            (std::vector<std::string>{"BaseLineValue===500.000000", "magnitude===50.000000"}));

  // Calibrating again leaves baseline mode with the latest reading as baseline.
  detector->calibrateButton();
  // The second press leaves baseline mode and takes the latest reading (550) as the new baseline
  // value.
  EXPECT_FALSE(detector->BaseLineControl());
  EXPECT_EQ(detector->BaseLineValue(), 550.0f);
  EXPECT_EQ(detector->BaseLineSetLabel()->text(), "BaseLine is reset");
}

// Holding 100 µT (1300 mG) in sound mode starts the beep on the first alarming update and restarts
// it every 14 updates after that: 1, 15, 29, 43. It never vibrates.
TEST_F(DetectorLoopTest, SoundModeRestartsTheBeepEveryFourteenAlarmingUpdates) {
  defaults().setObject("gsoundORvibrate", std::string("YES"));
  auto detector = showWithExactReadings();
  std::vector<int> started;
  for (int update = 1; update <= 43; ++update) {
    std::vector<std::string> sounds = soundsOf([&] { headings().push(100, 0, 0); });
    // Updates between restarts record nothing and are skipped.
    if (sounds.empty()) continue;
    EXPECT_EQ(sounds.back(), "play") << "update " << update;
    EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "vibrate"), 0);
    started.push_back(update);
  }
  EXPECT_EQ(started, (std::vector<int>{1, 15, 29, 43}));
  // Four starts leave one player, because each start stops the one before it.
  EXPECT_EQ(audio().playingCount(), 1) << "each start replaces the running beep";
  ASSERT_FALSE(audio().events().empty());
  EXPECT_EQ(audio().events().back().path, bundleFile("beep_m.wav"));
  EXPECT_EQ(audio().events().back().loops, 1000);
}

// Five alarming updates leave Loop at 6. One quiet update (10 µT, 130 mG) stops the player and
// sets Loop to 0, so the next alarm starts the beep at once and leaves Loop at 2.
TEST_F(DetectorLoopTest, OneQuietUpdateStopsTheBeepAndTheNextAlarmStartsItAtOnce) {
  defaults().setObject("gsoundORvibrate", std::string("YES"));
  auto detector = showWithExactReadings();
  for (int i = 0; i < 5; ++i) headings().push(100, 0, 0);
  EXPECT_EQ(detector->Loop(), 6);
  EXPECT_EQ(soundsOf([&] { headings().push(10, 0, 0); }), std::vector<std::string>{"stop"});
  EXPECT_EQ(detector->Loop(), 0);
  EXPECT_EQ(audio().playingCount(), 0);
  EXPECT_EQ(soundsOf([&] { headings().push(10, 0, 0); }), std::vector<std::string>{})
      << "stopping without a player does nothing";
  EXPECT_EQ(soundsOf([&] { headings().push(100, 0, 0); }), std::vector<std::string>{"play"});
  EXPECT_EQ(detector->Loop(), 2);
}

TEST_F(DetectorLoopTest, VibrationInAbsoluteModeFollowsTheLoadedSettingInBaselineModeTheLiveOne) {
  // With no sound setting stored, each alarming update vibrates once and Loop is never advanced.
  auto detector = showWithExactReadings();  // vibrate mode: "gsoundORvibrate" absent
  EXPECT_TRUE(detector->isVibrate());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(soundsOf([&] { headings().push(100, 0, 0); }), std::vector<std::string>{"vibrate"});
  }
  EXPECT_EQ(detector->Loop(), 0) << "no beep counting in vibrate mode";

  // The setup screen switches to sound while the detector shows: absolute
  // mode keeps the loaded copy, baseline mode reads the shared record now.
  SharedSettings::shared().setSoundAlarm(true);
  // Still absolute mode: the sound setting loaded at appearance is used, so it keeps vibrating.
  EXPECT_EQ(soundsOf([&] { headings().push(100, 0, 0); }), std::vector<std::string>{"vibrate"});
  // This 10 µT reading becomes the baseline for the calibration that follows.
  headings().push(10, 0, 0);
  detector->calibrateButton();
  // In baseline mode the live shared setting decides vibration: with sound on there is none, and
  // with sound off it vibrates again.
  EXPECT_EQ(soundsOf([&] { headings().push(100, 0, 0); }), std::vector<std::string>{});
  SharedSettings::shared().setSoundAlarm(false);
  EXPECT_EQ(soundsOf([&] { headings().push(100, 0, 0); }), std::vector<std::string>{"vibrate"});
  EXPECT_EQ(soundsOf([&] { headings().push(10, 0, 0); }), std::vector<std::string>{})
      << "no vibration while quiet";
}

// Theme 0 hides the bulb view and animates the needle once per update without setting an image.
// Themes 1 and 2 set their quiet or alarm image on each update. Theme 3 and −1 show the bulb view
// but set no image and move no needle. The LED stays green.png in every theme.
TEST_F(DetectorLoopTest, ThemesChooseTheLampImagesAndTheNeedle) {
  struct Case {
    std::int64_t theme;
    const char* quietImage;  // null: no image set
    const char* alarmImage;
    bool needle;
    bool bulbViewHidden;
  } cases[] = {
      {0, nullptr, nullptr, true, true},
      {1, "Bulb.png", "Bulb01.png", false, false},
      {2, "ButtonGray.png", "ButtonRed.png", false, false},
      {3, nullptr, nullptr, false, false},
      {-1, nullptr, nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "theme " << c.theme);
    defaults().setInteger("themeNo", c.theme);
    auto detector = showWithExactReadings();
    EXPECT_EQ(detector->thmNo(), c.theme);
    EXPECT_EQ(detector->BulbView()->isHidden(), c.bulbViewHidden);
    EXPECT_EQ(detector->InstrumentView()->isHidden(), !c.bulbViewHidden);

    // 10 µT is quiet and 100 µT alarms at the default gain, 130 and 1300 mG. The counts are taken
    // before each push so that exactly one update is measured.
    for (auto [field, image] : {std::pair{10.0, c.quietImage}, std::pair{100.0, c.alarmImage}}) {
      unsigned long imagesSet = detector->BulbImage()->setImageCount();
      unsigned long animations = detector->compassImage()->animationCount();
      headings().push(field, 0, 0);
      if (image) {
        EXPECT_EQ(detector->BulbImage()->setImageCount(), imagesSet + 1);
        ASSERT_TRUE(detector->BulbImage()->image().has_value());
        EXPECT_EQ(detector->BulbImage()->image()->name, image);
        EXPECT_EQ(detector->BulbImage()->image()->path, bundleFile(image));
      } else {
        EXPECT_EQ(detector->BulbImage()->setImageCount(), imagesSet);
      }
      EXPECT_EQ(detector->compassImage()->animationCount(), animations + (c.needle ? 1 : 0));
    }
    EXPECT_EQ(detector->led()->image()->name, "green.png");
  }
}

// Each update with a steady 100 mG halves the needle's remaining distance to π after the first
// step: 2π/3, π/3, π/6, π/12, π/24 short of it.
TEST_F(DetectorLoopTest, NeedleApproachesHalfATurnForASteadyHundredMilligauss) {
  defaults().setObject("slidervalue", std::string("0"));
  auto detector = showWithExactReadings();
  const double expected[] = {kPi / 3, 2 * kPi / 3, 5 * kPi / 6, 11 * kPi / 12, 23 * kPi / 24};
  for (double target : expected) {
    headings().push(10, 0, 0);  // 100 mG
    const auto& animation = detector->compassImage()->lastAnimation();
    ASSERT_TRUE(animation.has_value());
    EXPECT_EQ(animation->keyPath, "transform.rotation");
    EXPECT_EQ(animation->key, "animateMyRotation");
    EXPECT_EQ(animation->duration, 0.1);
    EXPECT_NEAR(animation->to, target, 1e-6);
    // The target has been through single precision: it survives a float round trip unchanged.
    EXPECT_EQ(animation->to, static_cast<double>(static_cast<float>(animation->to)))
        << "single precision";
    EXPECT_EQ(detector->compassImage()->rotation(), animation->to);
  }
  // However long the reading holds, the rotation never exceeds the single-precision π.
  for (int i = 0; i < 200; ++i) headings().push(10, 0, 0);
  EXPECT_LE(detector->compassImage()->rotation(), static_cast<double>(3.1415927f));
}

// The smoothing state halves its gap to the reading each update, 0 → 50 → 75. The next animation
// starts from that state as a fraction of 100 mG of π.
TEST_F(DetectorLoopTest, NeedleFromIsTheSmoothedStateAndBothEndsStopAtPi) {
  defaults().setObject("slidervalue", std::string("0"));
  auto detector = showWithExactReadings();
  headings().push(10, 0, 0);  // u 100, D 0: to pi/3, state 50
  EXPECT_EQ(detector->lastdiffmeasure(), 50.0f);
  headings().push(10, 0, 0);  // from = 50/100 pi
  EXPECT_NEAR(detector->compassImage()->lastAnimation()->from, kPi / 2, 1e-6);
  EXPECT_EQ(detector->lastdiffmeasure(), 75.0f);

  const double pi = static_cast<double>(3.1415927f);
  // 10000 mG drives the state far past 100, yet both ends of the animation and the rotation stop
  // at the single-precision π.
  for (int i = 0; i < 3; ++i) headings().push(1000, 0, 0);  // 10000 mG
  const auto& animation = detector->compassImage()->lastAnimation();
  EXPECT_EQ(animation->to, pi);
  EXPECT_EQ(animation->from, pi);
  EXPECT_EQ(detector->compassImage()->rotation(), pi);
}

// Without emfOn the label is still set on every update, but to an empty string.
TEST_F(DetectorLoopTest, ReadOutStaysBlankWithoutEmfOn) {
  auto detector = showWithExactReadings();
  EXPECT_FALSE(detector->isEmfShow());
  unsigned long sets = detector->measureLabel()->setCount();
  headings().push(100, 0, 0);
  EXPECT_EQ(detector->measureLabel()->text(), "");
  EXPECT_EQ(detector->measureLabel()->setCount(), sets + 1);
}

TEST_F(DetectorLoopTest, ChangeFilterKeepsAFilterOfTheSameClass) {
  auto detector = showDetector();
  std::shared_ptr<AccelerometerFilter> lowpass = detector->filter();
  // Asking for the class already installed keeps the same instance, and with it the filter's
  // state.
  detector->changeFilter<LowpassFilter>();
  EXPECT_EQ(detector->filter(), lowpass);
  detector->changeFilter<HighpassFilter>();
  ASSERT_NE(detector->filter(), lowpass);
  EXPECT_EQ(detector->filter()->name(), "Adaptive Highpass Filter");
  // A new class is built as adaptive, with constant 12/13; the default lowpass has 1/13.
  EXPECT_DOUBLE_EQ(static_cast<HighpassFilter&>(*detector->filter()).filterConstant(), 12.0 / 13.0);
}

// A heading that is no field reading (not finite, or beyond a tesla) never
// reaches the filter: the update runs on the last reading, and the next
// normal heading reads exactly what it reads without the bad one.
TEST_F(DetectorLoopTest, HeadingsThatAreNoFieldReadingNeverPoisonTheFilterOrTheNeedle) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Triple {
    double x, y, z;
  };
  struct Case {
    std::string what;
    std::vector<Triple> bad;
  } cases[] = {
      {"NaN", {{0, nan, 0}}},
      {"infinite", {{inf, 0, 0}, {-inf, 0, 0}}},
      {"two of 1e200", {{1e200, 0, 0}, {1e200, 0, 0}}},
      {"1e40, beyond single precision in mG", {{1e40, 0, 0}}},
      {"1e154 on every axis", {{1e154, 1e154, 1e154}}},
      {"just over a tesla", {{0, 0, -1.000001e6}}},
  };
  // At gain 1.0, 5 µT reads 50 mG, well under the 600 mG alarm level.
  defaults().setObject("slidervalue", std::string("0"));  // gain 1.0
  defaults().setBool("emfOn", true);
  // Two detectors side by side, fed directly rather than through the shared
  // heading source: one sees the bad headings, the other never does.
  auto feed = [](ViewController& detector, double x, double y, double z) {
    detector.locationManagerDidUpdateHeading(*detector.locationManager(), Heading{x, y, z, 0});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second showDetector() replaces window_, but clean stays alive through its own pointer.
    // Both keep the default adaptive lowpass, whose internal state is what a bad heading could
    // poison.
    auto clean = showDetector();
    auto detector = showDetector();
    // 300 identical readings settle both filters before any bad one arrives.
    for (int i = 0; i < 300; ++i) {
      feed(*detector, 3, 0, 4);  // 5 uT, 50 mG
      feed(*clean, 3, 0, 4);
    }
    // Filter output and needle state are taken before the bad headings so each can be compared
    // after every one.
    const double x = detector->filter()->x();
    const float needle = detector->lastdiffmeasure();
    clearLog();
    for (const Triple& bad : c.bad) {
      feed(*detector, bad.x, bad.y, bad.z);
      EXPECT_EQ(detector->filter()->x(), x);
      EXPECT_NEAR(detector->magnitude(), 50.0, 1e-2);
      EXPECT_FALSE(detector->alarmDecision());
      EXPECT_EQ(detector->measureLabel()->text(), "50 mG");
      // The update still runs on the last good reading, so the read-out stays 50 mG, there is no
      // alarm, and the needle state stays where it was.
      EXPECT_NEAR(detector->lastdiffmeasure(), needle, 1e-3);
    }
    // The cases with two bad headings still log a single "Heading (" line.
    EXPECT_EQ(logLinesStartingWith("Heading (").size(), 1u) << "logged once";

    feed(*detector, 3, 0, 4.5);
    feed(*clean, 3, 0, 4.5);
    // Exact equality with the twin that never saw the bad headings shows that no trace of them
    // reached the filter.
    EXPECT_EQ(detector->magnitude(), clean->magnitude()) << "recovered at once";
    EXPECT_NEAR(detector->compassImage()->rotation(), clean->compassImage()->rotation(), 1e-6);
    EXPECT_LT(detector->compassImage()->rotation(), kPi);
  }
}

// Exactly 1e6 µT, one tesla, is accepted, whereas 1.000001e6 µT above was refused. It reads 1e7
// mG, alarms and pins the needle at π.
TEST_F(DetectorLoopTest, AFieldOfATeslaIsStillAReading) {
  defaults().setObject("slidervalue", std::string("0"));
  auto detector = showWithExactReadings();
  headings().push(0, 1e6, 0);  // 1e7 mG
  EXPECT_EQ(detector->magnitude(), 1e7);
  EXPECT_TRUE(detector->alarmDecision());
  EXPECT_EQ(detector->compassImage()->rotation(), static_cast<double>(3.1415927f));
  // The needle's smoothing state halves back toward a normal reading.
  for (int i = 0; i < 40; ++i) headings().push(0, 5, 0);
  // Halving the gap 40 times takes 1e7 mG down to about 9e-6 mG above 50, inside the 1e-3
  // tolerance.
  EXPECT_NEAR(detector->lastdiffmeasure(), 50.0f, 1e-3);
}

}  // namespace
}  // namespace humvolt
