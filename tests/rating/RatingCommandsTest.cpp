/*
 * Tests RatingStatusReport, ParseRatingAnswer and AnswerRatingAlert against a HeadlessPlatform
 * installed as the global platform. The report lists the seven stored keys, the six conditions,
 * multitasking, the network state and a verdict; the answer function closes alerts and describes
 * what was stored and opened. The fixture installs the headless platform in its constructor. Its
 * destructor keeps answering alerts with button 3 until none is left and then installs an empty
 * Platform, so no alert and no platform carry over into the next test.
 */
#include <gtest/gtest.h>

#include "app/rating/RatingCommands.hpp"
#include "app/rating/RatingPrompt.hpp"
#include "platform/headless/HeadlessPlatform.hpp"

namespace humvolt {
namespace {

constexpr double kNow = ManualWallClock::kDefaultStart;  // 2024-01-01 00:00:00 UTC

class RatingCommandsTest : public testing::Test {
 protected:
  RatingCommandsTest() : platform_(HUMVOLT_RESOURCES_DIR) { platform_.install(); }
  ~RatingCommandsTest() override {
    // The loop ends when answer reports there was nothing left to answer.
    while (platform_.alerts->answer(3)) {
    }
    Platform::install(Platform());
  }
  HeadlessPlatform platform_;
};

// On a clean store the first-use date reads as 0, so the elapsed time is kNow - 0 = 1704067200 s,
// which passes a 0-day minimum. 0 uses fail the minimum of 1 and 0 events fail the minimum of 21.
// The verdict lists the multitasking reason first, then each condition not met, with its value.
TEST_F(RatingCommandsTest, StatusOfACleanStoreOnAMultitaskingDevice) {
  EXPECT_EQ(
      RatingStatusReport(),
      "Rating prompt, app version \"1.0\", now 2024-01-01 00:00:00 UTC\n"
      "Stored values:\n"
      "  kRatingPromptCurrentVersion          (absent)\n"
      "  kRatingPromptFirstUseDate            (absent)\n"
      "  kRatingPromptUseCount                (absent)\n"
      "  kRatingPromptSignificantEventCount   (absent)\n"
      "  kRatingPromptRatedCurrentVersion     (absent)\n"
      "  kRatingPromptDeclinedToRate          (absent)\n"
      "  kRatingPromptReminderRequestDate     (absent)\n"
      "Conditions:\n"
      "  pass  time since first use is at least 0 days: 1704067200 s since the first use (0)\n"
      "  FAIL  use count is at least 1: 0 uses\n"
      "  FAIL  significant events are at least 21: 0 significant events\n"
      "  pass  the user has not declined to rate: not declined\n"
      "  pass  this version has not been rated: not rated\n"
      "  pass  a day has passed since \"Remind me later\": never asked to remind\n"
      "Multitasking supported: yes (a launch does not count)\n"
      "Network: reachable (flags 0x00000002)\n"
      "Verdict: the prompt would not be shown now:\n"
      "  - the device multitasks, so the launch neither counts nor prompts (the app makes no other "
      "rating "
      "calls)\n"
      "  - not met: use count is at least 1 (0 uses)\n"
      "  - not met: significant events are at least 21 (0 significant events)\n");
}

TEST_F(RatingCommandsTest, StatusShowsStoredValuesAndAPositiveVerdict) {
  // With multitasking off and every key set to passing values, the verdict is positive. Dates
  // print as seconds with three decimals plus a UTC form, a 0 reminder prints as "not set", and
  // false booleans print as NO.
  platform_.device->setMultitaskingSupported(false);
  UserDefaults& defaults = *platform_.defaults;
  defaults.setObject(kRatingPromptCurrentVersion, std::string("1.0"));
  defaults.setDouble(kRatingPromptFirstUseDate, kNow - 3600);
  defaults.setInteger(kRatingPromptUseCount, 4);
  defaults.setInteger(kRatingPromptSignificantEventCount, 21);
  defaults.setBool(kRatingPromptRatedCurrentVersion, false);
  defaults.setBool(kRatingPromptDeclinedToRate, false);
  defaults.setDouble(kRatingPromptReminderRequestDate, 0);
  std::string report = RatingStatusReport();
  for (const char* line : {
           "  kRatingPromptFirstUseDate            1704063600.000 (2023-12-31 23:00:00 UTC)\n",
           "  kRatingPromptUseCount                4\n",
           "  kRatingPromptRatedCurrentVersion     NO\n",
           "  kRatingPromptReminderRequestDate     0.000 (not set)\n",
           "Multitasking supported: no (a launch counts a use)\n",
           "Verdict: the prompt would be shown now (at the next launch).\n",
       }) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\nin\n" << report;
  }
  // Unreadable reachability both changes the Network line and adds a verdict reason, so the
  // network state is part of the verdict.
  platform_.reachability->setUnreadable();
  report = RatingStatusReport();
  EXPECT_NE(report.find("Network: reachability flags cannot be read\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("  - the network reachability flags cannot be read\n"), std::string::npos)
      << report;
}

// Answers map to button indices 0, 1 and 2. Matching is case-sensitive, and an empty string gives
// nullopt.
TEST_F(RatingCommandsTest, AnswersParse) {
  EXPECT_EQ(ParseRatingAnswer("no"), 0);
  EXPECT_EQ(ParseRatingAnswer("rate"), 1);
  EXPECT_EQ(ParseRatingAnswer("later"), 2);
  EXPECT_EQ(ParseRatingAnswer("Rate"), std::nullopt);
  EXPECT_EQ(ParseRatingAnswer(""), std::nullopt);
}

// The earlier non-rating alert is closed first with its only button, and then the rating alert
// gets "Rate Humvolt". Afterwards no alert is open and the prompt's on-screen flag is off.
TEST_F(RatingCommandsTest, AnsweringRateClosesEarlierAlertsAndShowsTheOpenedUrl) {
  platform_.alerts->show(Alert{"No Compass!", "no magnetometer", "OK", {}}, nullptr);
  RatingPrompt::sharedInstance()->showRatingAlert();
  EXPECT_EQ(AnswerRatingAlert(*platform_.alerts, *platform_.urlOpener, 1),
            "Closed the alert \"No Compass!\" with \"OK\"\n"
            "Answered the rating alert with \"Rate Humvolt\"\n"
            "Stored kRatingPromptRatedCurrentVersion = YES\n"
            "Opened " +
                RatingPrompt::storeUrl(*platform_.bundle) + "\n");
  EXPECT_EQ(platform_.alerts->openCount(), 0u);
  EXPECT_FALSE(RatingPrompt::isOnScreen());
}

TEST_F(RatingCommandsTest, AnsweringLaterStoresTheReminderAndOpensNothing) {
  RatingPrompt::sharedInstance()->showRatingAlert();
  // "Remind me later" stores the clock's current time, kNow, as the reminder date.
  EXPECT_EQ(AnswerRatingAlert(*platform_.alerts, *platform_.urlOpener, 2),
            "Answered the rating alert with \"Remind me later\"\n"
            "Stored kRatingPromptReminderRequestDate = 1704067200.000 (2024-01-01 00:00:00 UTC)\n"
            "Opened no URL\n");
}

// With no rating alert, the other alert stays open and nothing is written to the store. The rfind
// at position 0 checks that the output begins with the reasons.
TEST_F(RatingCommandsTest, WithoutARatingAlertNothingIsAnsweredAndTheReasonsAreGiven) {
  platform_.alerts->show(Alert{"No Compass!", "", "OK", {}}, nullptr);
  std::string out = AnswerRatingAlert(*platform_.alerts, *platform_.urlOpener, 0);
  EXPECT_EQ(out.rfind("No rating alert is showing:\n  - the device multitasks", 0), 0u) << out;
  EXPECT_EQ(platform_.alerts->openCount(), 1u);
  EXPECT_TRUE(platform_.defaults->snapshot().empty());
}

}  // namespace
}  // namespace humvolt
