/*
 * Tests RatingPrompt's counting, conditions, network check, alert and entry points on a
 * HeadlessPlatform whose clock, defaults, device, reachability, alerts, URL opener, threads and
 * run loop the tests control. The fixture turns multitasking off before installing, so a launch
 * counts a use unless a test says otherwise. Entry points such as appLaunched count on threads and
 * post any prompt to the main queue, so tests call settle() before checking. The shared
 * RatingPrompt instance and its on-screen flag outlive each test, so teardown closes every alert
 * and drains the loop before installing an empty Platform.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "app/detector/AppDelegate.hpp"
#include "app/rating/RatingPrompt.hpp"
#include "app/settings/StoreLinks.hpp"
#include "backend/internal/BKCommandCache.hpp"
#include "platform/headless/HeadlessPlatform.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

constexpr double kNow = ManualWallClock::kDefaultStart;
constexpr double kBoundSeconds = 30;  // generous bound for waiting on the counting threads

class RatingPromptTest : public testing::Test {
 protected:
  RatingPromptTest() : platform_(HUMVOLT_RESOURCES_DIR) {
    platform_.device->setMultitaskingSupported(false);
    platform_.install();
  }
  ~RatingPromptTest() override {
    // Threads are awaited first, so nothing a counting thread posts arrives after the alerts are
    // closed and the loop has been drained.
    EXPECT_TRUE(platform_.threads->waitUntilIdle(kBoundSeconds));
    while (platform_.alerts->answer(3)) {
    }  // close what is still open so the on-screen flag is off for the next test
    platform_.runLoop->runUntilIdle();
    Platform::install(Platform());
  }

  void setInfo(std::map<std::string, std::string> info) {
    // Builds a new bundle from the given info and reinstalls, so the global platform hands out
    // that bundle.
    platform_.bundle = std::make_shared<Bundle>(HUMVOLT_RESOURCES_DIR, std::move(info));
    platform_.install();
  }

  // A store whose counts meet every condition for version 1.0.
  void storeReadyToPrompt() {
    UserDefaults& defaults = *platform_.defaults;
    defaults.setObject(kRatingPromptCurrentVersion, std::string("1.0"));
    // First use 10 s ago, 1 use and 21 events meet every minimum, so the next counted launch
    // raises the use count to 2 and can prompt.
    defaults.setDouble(kRatingPromptFirstUseDate, kNow - 10);
    defaults.setInteger(kRatingPromptUseCount, 1);
    defaults.setInteger(kRatingPromptSignificantEventCount, 21);
  }

  // Waits for every counting thread, then runs what they posted to the main queue.
  void settle() {
    ASSERT_TRUE(platform_.threads->waitUntilIdle(kBoundSeconds));
    platform_.runLoop->runUntilIdle();
  }

  std::map<std::string, DefaultsValue> ratingKeys() const {
    std::map<std::string, DefaultsValue> keys;
    for (const auto& [key, value] : platform_.defaults->snapshot()) {
      // rfind with position 0 is a prefix test; only keys starting with kRatingPrompt are kept, so
      // other stored keys never affect comparisons.
      if (key.rfind("kRatingPrompt", 0) == 0) keys.emplace(key, value);
    }
    return keys;
  }

  // Every test talks to the same shared instance, not to a new prompt per test.
  RatingPrompt& prompt() { return *RatingPrompt::sharedInstance(); }

  HeadlessPlatform platform_;
};

using Keys = std::map<std::string, DefaultsValue>;

TEST_F(RatingPromptTest, FirstUseCountOnACleanStoreTracksThisVersion) {
  // One use on a clean store stamps version 1.0 from the bundle, the first-use date kNow and a
  // count of 1. The significant event count stays absent, and the store is synchronized exactly
  // once.
  prompt().incrementUseCount();
  EXPECT_EQ(ratingKeys(), (Keys{{kRatingPromptCurrentVersion, std::string("1.0")},
                                {kRatingPromptFirstUseDate, kNow},
                                {kRatingPromptUseCount, std::int64_t{1}}}));
  EXPECT_EQ(platform_.defaults->synchronizeCount(), 1);
}

TEST_F(RatingPromptTest, SameVersionCountsAndSetsAMissingFirstUseDate) {
  struct Case {
    const char* name;
    bool significant;
    Keys expected;
  };
  // Starting from uses 0 and events 5, a use gives uses 1 and events 5, while a significant event
  // gives uses 0 and events 6. Either count replaces the 0 first-use date with kNow.
  const Case cases[] = {
      {"use", false,
       Keys{{kRatingPromptCurrentVersion, std::string("1.0")},
            {kRatingPromptFirstUseDate, kNow},
            {kRatingPromptUseCount, std::int64_t{1}},
            {kRatingPromptSignificantEventCount, std::int64_t{5}}}},
      {"significant event", true,
       Keys{{kRatingPromptCurrentVersion, std::string("1.0")},
            {kRatingPromptFirstUseDate, kNow},
            {kRatingPromptUseCount, std::int64_t{0}},
            {kRatingPromptSignificantEventCount, std::int64_t{6}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.defaults->setObject(kRatingPromptCurrentVersion, std::string("1.0"));
    platform_.defaults->setDouble(kRatingPromptFirstUseDate,
                                  0);  // as after a significant-event reset
    platform_.defaults->setInteger(kRatingPromptUseCount, 0);
    platform_.defaults->setInteger(kRatingPromptSignificantEventCount, 5);
    c.significant ? prompt().incrementSignificantEventCount() : prompt().incrementUseCount();
    EXPECT_EQ(ratingKeys(), c.expected);
  }
  // A set first-use date is kept.
  platform_.wallClock->advance(500);
  // After 500 s a further use leaves the first-use date at kNow, because a nonzero date is never
  // replaced.
  prompt().incrementUseCount();
  EXPECT_EQ(platform_.defaults->doubleForKey(kRatingPromptFirstUseDate), kNow);
}

TEST_F(RatingPromptTest, NewVersionResetsEverythingOnTheNextCount) {
  const Keys old = {{kRatingPromptCurrentVersion, std::string("0.9")},
                    {kRatingPromptFirstUseDate, kNow - 1000},
                    {kRatingPromptUseCount, std::int64_t{40}},
                    {kRatingPromptSignificantEventCount, std::int64_t{30}},
                    {kRatingPromptRatedCurrentVersion, true},
                    {kRatingPromptDeclinedToRate, true},
                    {kRatingPromptReminderRequestDate, kNow - 50}};
  struct Case {
    const char* name;
    bool significant;
    Keys expected;
  };
  // Version 0.9 differs from 1.0, so the next count resets every key and clears the rated,
  // declined and reminder values. A use then sets the first-use date to kNow and the use count to
  // 1. A significant event leaves the first-use date at 0 and sets the event count to 1.
  const Case cases[] = {
      {"use", false,
       Keys{{kRatingPromptCurrentVersion, std::string("1.0")},
            {kRatingPromptFirstUseDate, kNow},
            {kRatingPromptUseCount, std::int64_t{1}},
            {kRatingPromptSignificantEventCount, std::int64_t{0}},
            {kRatingPromptRatedCurrentVersion, false},
            {kRatingPromptDeclinedToRate, false},
            {kRatingPromptReminderRequestDate, 0.0}}},
      {"significant event", true,
       Keys{{kRatingPromptCurrentVersion, std::string("1.0")},
            {kRatingPromptFirstUseDate, 0.0},
            {kRatingPromptUseCount, std::int64_t{0}},
            {kRatingPromptSignificantEventCount, std::int64_t{1}},
            {kRatingPromptRatedCurrentVersion, false},
            {kRatingPromptDeclinedToRate, false},
            {kRatingPromptReminderRequestDate, 0.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes each old key back with the type it has in the map.
    for (const auto& [key, value] : old) platform_.defaults->setObject(key, value);
    c.significant ? prompt().incrementSignificantEventCount() : prompt().incrementUseCount();
    EXPECT_EQ(ratingKeys(), c.expected);
  }
}

TEST_F(RatingPromptTest, CountsStopAtTheLargest32BitValue) {
  platform_.defaults->setObject(kRatingPromptCurrentVersion, std::string("1.0"));
  platform_.defaults->setInteger(kRatingPromptUseCount, std::numeric_limits<std::int32_t>::max());
  platform_.defaults->setInteger(kRatingPromptSignificantEventCount, std::int64_t{1} << 40);
  // The use count already at the 32-bit maximum stays there. The event count of 2^40 is above it
  // and comes back down to the 32-bit maximum after one increment.
  prompt().incrementUseCount();
  prompt().incrementSignificantEventCount();
  EXPECT_EQ(platform_.defaults->integerForKey(kRatingPromptUseCount),
            std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(platform_.defaults->integerForKey(kRatingPromptSignificantEventCount),
            std::numeric_limits<std::int32_t>::max());
}

TEST_F(RatingPromptTest, ConditionsNeedUsesEventsNoAnswerAndADaySinceTheReminder) {
  struct Case {
    const char* name;
    double firstUse;
    std::int64_t uses;
    std::int64_t events;
    bool declined;
    bool rated;
    double reminder;
    bool met;
    std::vector<bool> passes;
  };
  // passes follows the six conditions in order: time since first use, uses, events, not declined,
  // not rated, and a day since the reminder. met is true exactly when all six pass. The
  // boundaries: 20 events fail and 21 pass; a first use 1 s in the future fails while 0 (never
  // set) passes; a reminder 86399 s ago fails and one 86400 s ago passes.
  const std::vector<Case> cases = {
      {"all met", kNow - 5, 1, 21, false, false, 0, true, {1, 1, 1, 1, 1, 1}},
      {"20 events", kNow - 5, 1, 20, false, false, 0, false, {1, 1, 0, 1, 1, 1}},
      {"no use", kNow - 5, 0, 30, false, false, 0, false, {1, 0, 1, 1, 1, 1}},
      {"first use now", kNow, 1, 21, false, false, 0, true, {1, 1, 1, 1, 1, 1}},
      {"first use in the future", kNow + 1, 1, 21, false, false, 0, false, {0, 1, 1, 1, 1, 1}},
      {"first use never set", 0, 1, 21, false, false, 0, true, {1, 1, 1, 1, 1, 1}},
      {"declined", kNow - 5, 1, 21, true, false, 0, false, {1, 1, 1, 0, 1, 1}},
      {"rated", kNow - 5, 1, 21, false, true, 0, false, {1, 1, 1, 1, 0, 1}},
      {"reminder 86399 s ago",
       kNow - 5,
       1,
       21,
       false,
       false,
       kNow - 86399,
       false,
       {1, 1, 1, 1, 1, 0}},
      {"reminder 86400 s ago",
       kNow - 5,
       1,
       21,
       false,
       false,
       kNow - 86400,
       true,
       {1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserDefaults& defaults = *platform_.defaults;
    defaults.setDouble(kRatingPromptFirstUseDate, c.firstUse);
    defaults.setInteger(kRatingPromptUseCount, c.uses);
    defaults.setInteger(kRatingPromptSignificantEventCount, c.events);
    defaults.setBool(kRatingPromptDeclinedToRate, c.declined);
    defaults.setBool(kRatingPromptRatedCurrentVersion, c.rated);
    defaults.setDouble(kRatingPromptReminderRequestDate, c.reminder);
    EXPECT_EQ(prompt().ratingConditionsHaveBeenMet(), c.met);
    std::vector<bool> passes;
    for (const RatingPrompt::Condition& condition : prompt().evaluateConditions())
      passes.push_back(condition.passed);
    EXPECT_EQ(passes, c.passes);
  }
}

TEST_F(RatingPromptTest, NetworkNeedsATransientOrAReachableConnectionWithoutExtraSteps) {
  struct Case {
    std::optional<std::uint32_t> flags;
    bool connected;
  };
  // The transient-connection flag alone is enough, even together with connection-required. A plain
  // reachable flag counts only without connection-required. No flags, or unreadable flags, mean no
  // connection.
  const Case cases[] = {
      {std::nullopt, false},
      {0u, false},
      {kReachabilityTransientConnection, true},
      {kReachabilityReachable, true},
      {kReachabilityReachable | kReachabilityConnectionRequired, false},
      {kReachabilityTransientConnection | kReachabilityConnectionRequired, true},
      {kReachabilityConnectionRequired, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags ? static_cast<int>(*c.flags) : -1);
    if (c.flags) {
      platform_.reachability->setFlags(*c.flags);
    } else {
      platform_.reachability->setUnreadable();
    }
    LogCapture log;
    EXPECT_EQ(prompt().connectedToNetwork(), c.connected);
    std::vector<std::string> expectedLog;
    // Only unreadable flags write a log line, and exactly this one.
    if (!c.flags) expectedLog.push_back("Error. Could not recover network reachability flags");
    EXPECT_EQ(log.lines(), expectedLog);
  }
}

TEST_F(RatingPromptTest, AlertAsksWithThreeAnswers) {
  EXPECT_FALSE(RatingPrompt::isOnScreen());
  prompt().showRatingAlert();
  EXPECT_TRUE(RatingPrompt::isOnScreen());
  ASSERT_EQ(platform_.alerts->shown().size(), 1u);
  // Empty message. "No, Thanks" is the cancel button, followed by Rate and then Remind in that
  // order.
  EXPECT_EQ(platform_.alerts->shown()[0],
            (Alert{"Thanks for playing Humvolt. If you Enjoy it, rate it :)",
                   "",
                   "No, Thanks",
                   {"Rate Humvolt", "Remind me later"}}));
}

TEST_F(RatingPromptTest, EachAnswerStoresItsChoiceAndClosesTheAlert) {
  struct Case {
    int button;
    Keys stored;
    std::vector<std::string> opened;
  };
  const std::string reviews = RatingPrompt::storeUrl(*platform_.bundle);
  // Button 0 stores declined, 1 stores rated and opens the store URL, and 2 stores the reminder
  // time. An unknown button 7 stores nothing and skips the synchronize, but it still closes the
  // alert.
  const Case cases[] = {
      {0, Keys{{kRatingPromptDeclinedToRate, true}}, {}},
      {1, Keys{{kRatingPromptRatedCurrentVersion, true}}, {reviews}},
      {2, Keys{{kRatingPromptReminderRequestDate, kNow}}, {}},
      {7, Keys{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // A fresh platform per case starts each answer with an empty store and opener. Each one is
    // destroyed at the end of its iteration, which is why the fixture's platform is reinstalled
    // after the loop.
    HeadlessPlatform fresh(HUMVOLT_RESOURCES_DIR);
    fresh.install();
    prompt().showRatingAlert();
    int syncs = fresh.defaults->synchronizeCount();
    ASSERT_TRUE(fresh.alerts->answer(c.button));
    EXPECT_FALSE(RatingPrompt::isOnScreen());
    EXPECT_EQ(fresh.defaults->snapshot(), c.stored);
    EXPECT_EQ(fresh.defaults->synchronizeCount(), syncs + (c.stored.empty() ? 0 : 1));
    EXPECT_EQ(fresh.urlOpener->opened(), c.opened);
  }
  platform_.install();
}

TEST_F(RatingPromptTest, RateOpensTheProductPageOnlyForAPhoneOnlyBundle) {
  const std::string product =
      "itms-apps://phobos.apple.com/WebObjects/MZStore.woa/wa/viewSoftware?id=1034917352";
  const std::string reviews =
      "itms-apps://itunes.apple.com/WebObjects/MZStore.woa/wa/viewContentsUserReviews?id=1034917352"
      "&onlyLatestVersion=true&pageNumber=0&sortOrdering=1&type=Purple+Software";
  struct Case {
    const char* name;
    std::map<std::string, std::string> info;
    std::string url;
  };
  // The product page opens only when the phone orientations key is present and the ~ipad key is
  // absent. Every other mix opens the reviews page.
  const Case cases[] = {
      {"orientations only", {{"UISupportedInterfaceOrientations", "portrait"}}, product},
      {"both",
       {{"UISupportedInterfaceOrientations", "portrait"},
        {"UISupportedInterfaceOrientations~ipad", "all"}},
       reviews},
      {"neither", {}, reviews},
      {"iPad only", {{"UISupportedInterfaceOrientations~ipad", "all"}}, reviews},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> info = c.info;
    // Keeps the version at 1.0, so changing the info does not look like a new version that would
    // reset the store.
    info["CFBundleVersion"] = "1.0";
    setInfo(info);
    prompt().showRatingAlert();
    ASSERT_TRUE(platform_.alerts->answer(1));
    EXPECT_EQ(platform_.urlOpener->opened().back(), c.url);
  }
}

TEST_F(RatingPromptTest, LaunchOnADeviceWithoutMultitaskingCountsOnAThreadAndPrompts) {
  storeReadyToPrompt();
  // Exactly one counting thread starts. After settle the use count has gone from 1 to 2 and the
  // alert is showing.
  RatingPrompt::appLaunched(true);
  EXPECT_EQ(platform_.threads->startedCount(), 1);
  settle();
  EXPECT_EQ(platform_.defaults->integerForKey(kRatingPromptUseCount), 2);
  ASSERT_EQ(platform_.alerts->shown().size(), 1u);
  EXPECT_TRUE(RatingPrompt::isOnScreen());
}

TEST_F(RatingPromptTest, LaunchOnADeviceThatCannotSayIsTreatedAsWithoutMultitasking) {
  // A device that cannot say whether it multitasks is treated as one that does not, so the launch
  // counts and prompts.
  platform_.device->setMultitaskingSupported(std::nullopt);
  storeReadyToPrompt();
  RatingPrompt::appLaunched();
  settle();
  EXPECT_EQ(platform_.alerts->shown().size(), 1u);
}

TEST_F(RatingPromptTest, LaunchWithNoCountsButNeverPrompts) {
  storeReadyToPrompt();
  // false still counts the launch, from 1 to 2, but never shows the alert.
  RatingPrompt::appLaunched(false);
  settle();
  EXPECT_EQ(platform_.defaults->integerForKey(kRatingPromptUseCount), 2);
  EXPECT_TRUE(platform_.alerts->shown().empty());
}

TEST_F(RatingPromptTest, LaunchOnAMultitaskingDeviceDoesNothing) {
  platform_.device->setMultitaskingSupported(true);
  storeReadyToPrompt();
  // On a multitasking device a launch starts no thread and leaves the use count at 1.
  RatingPrompt::appLaunched(true);
  settle();
  EXPECT_EQ(platform_.threads->startedCount(), 0);
  EXPECT_EQ(platform_.defaults->integerForKey(kRatingPromptUseCount), 1);
  EXPECT_TRUE(platform_.alerts->shown().empty());
}

TEST_F(RatingPromptTest, NoPromptWithoutNetwork) {
  storeReadyToPrompt();
  // Reachable together with connection-required counts as no network: the use is counted but no
  // alert shows.
  platform_.reachability->setFlags(kReachabilityReachable | kReachabilityConnectionRequired);
  RatingPrompt::appLaunched(true);
  settle();
  EXPECT_EQ(platform_.defaults->integerForKey(kRatingPromptUseCount), 2);
  EXPECT_TRUE(platform_.alerts->shown().empty());
}

TEST_F(RatingPromptTest, TwentyFirstSignificantEventPromptsEvenOnAMultitaskingDevice) {
  platform_.device->setMultitaskingSupported(true);
  storeReadyToPrompt();
  // Significant events count even on a multitasking device: 19 to 20 is still below the minimum,
  // and 20 to 21 prompts.
  platform_.defaults->setInteger(kRatingPromptSignificantEventCount, 19);
  RatingPrompt::userDidSignificantEvent(true);
  settle();
  EXPECT_TRUE(platform_.alerts->shown().empty());  // 20
  RatingPrompt::userDidSignificantEvent(true);
  settle();
  EXPECT_EQ(platform_.defaults->integerForKey(kRatingPromptSignificantEventCount), 21);
  EXPECT_EQ(platform_.alerts->shown().size(), 1u);
}

TEST_F(RatingPromptTest, ForegroundCountsAUseEvenOnAMultitaskingDevice) {
  platform_.device->setMultitaskingSupported(true);
  storeReadyToPrompt();
  // Entering the foreground counts a use even when the device multitasks; false keeps it from
  // prompting.
  RatingPrompt::appEnteredForeground(false);
  settle();
  EXPECT_EQ(platform_.defaults->integerForKey(kRatingPromptUseCount), 2);
  EXPECT_TRUE(platform_.alerts->shown().empty());
}

TEST_F(RatingPromptTest, DeclinedVersionNeverPromptsAgainUntilANewVersion) {
  storeReadyToPrompt();
  RatingPrompt::appLaunched(true);
  settle();
  // Declining sets the declined key. The three launches that follow raise the use count from 2 to
  // 5 but show no second alert.
  ASSERT_TRUE(platform_.alerts->answer(0));
  for (int i = 0; i < 3; ++i) {
    RatingPrompt::appLaunched(true);
    settle();
  }
  EXPECT_EQ(platform_.alerts->shown().size(), 1u);
  EXPECT_EQ(platform_.defaults->integerForKey(kRatingPromptUseCount), 5);

  // The new version resets the store on the next count and clears the declined flag, but the event
  // count starts again at 0, so there is still no alert.
  setInfo({{"CFBundleVersion", "1.1"}});
  RatingPrompt::appLaunched(true);
  settle();
  EXPECT_FALSE(platform_.defaults->boolForKey(kRatingPromptDeclinedToRate));
  EXPECT_EQ(platform_.alerts->shown().size(), 1u);  // counts start again: 0 significant events
}

TEST_F(RatingPromptTest, RemindMeLaterPromptsAgainADayLater) {
  storeReadyToPrompt();
  RatingPrompt::appLaunched(true);
  settle();
  ASSERT_TRUE(platform_.alerts->answer(2));
  // The reminder was stored at the answer's time. 86399 s later the day has not yet passed; one
  // more second reaches 86400 s and prompts again.
  platform_.wallClock->advance(86399);
  RatingPrompt::appLaunched(true);
  settle();
  EXPECT_EQ(platform_.alerts->shown().size(), 1u);
  platform_.wallClock->advance(1);
  RatingPrompt::appLaunched(true);
  settle();
  EXPECT_EQ(platform_.alerts->shown().size(), 2u);
}

TEST_F(RatingPromptTest, ManyEntryPointsAtOnceAllCount) {
  // Counts from threads started together are not serialised, so only the
  // store's own consistency is asserted, and that every thread finished.
  storeReadyToPrompt();
  // 8 foreground calls and 8 significant events start 16 threads. The use count ends between 2 and
  // 9, the upper bound being 1 + 8. No alert shows because every call passes false.
  for (int i = 0; i < 8; ++i) {
    RatingPrompt::appEnteredForeground(false);
    RatingPrompt::userDidSignificantEvent(false);
  }
  settle();
  EXPECT_EQ(platform_.threads->startedCount(), 16);
  EXPECT_GE(platform_.defaults->integerForKey(kRatingPromptUseCount), 2);
  EXPECT_LE(platform_.defaults->integerForKey(kRatingPromptUseCount), 9);
  EXPECT_TRUE(platform_.alerts->shown().empty());
}

}  // namespace
}  // namespace humvolt

namespace humvolt {
namespace {

// HUMVOLT_HOME points at a temporary home for the launch. The full AppDelegate launch counts one
// use on a clean store, storing count 1 and version 1.0, and shows no alert because there are no
// significant events yet. The checks are EXPECTs, so a failure still reaches the unsetenv at the
// end.
TEST_F(RatingPromptTest, LaunchSequenceCountsTheLaunchOnADeviceWithoutMultitasking) {
  TempDir home;
  ::setenv("HUMVOLT_HOME", home.path().c_str(), 1);
  BKCommandCache::holdDefaultInstance();  // the app-opened event stays on disk
  AppDelegate delegate;
  EXPECT_TRUE(delegate.applicationDidFinishLaunchingWithOptions(nullptr));
  settle();
  EXPECT_EQ(platform_.defaults->integerForKey(kRatingPromptUseCount), 1);
  EXPECT_EQ(platform_.defaults->stringForKey(kRatingPromptCurrentVersion),
            std::optional<std::string>("1.0"));
  EXPECT_TRUE(platform_.alerts->shown().empty());  // no significant events yet
  ::unsetenv("HUMVOLT_HOME");
}

}  // namespace
}  // namespace humvolt
