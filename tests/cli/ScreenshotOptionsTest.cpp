/*
 * Checks that CommandLine::parse reports bad screenshot, size, time and source combinations with
 * an exact error message before anything runs, and that it fills every screenshot option from a
 * valid argument list. A table of failing argument lists is compared on the error alone. One good
 * list then checks each parsed field, and an empty list must parse with no error.
 */
#include <gtest/gtest.h>

#include "app/CommandLine.hpp"

namespace humvolt {
namespace {

TEST(ScreenshotOptionsTest, ScreenSizeAndTimeAreCheckedBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--screenshot", "detector"}, "--screenshot needs SCREEN OUT.png"},
      {{"--screenshot", "moon", "out.png"},
       "--screenshot SCREEN must be detector, graph, setup, preferences or more-apps, not "
       "\"moon\""},
      {{"--screenshot", "graph", "out.png", "--size", "0x10"},
       "--size needs WxH in pixels (1 to 8192 each), not \"0x10\""},
      {{"--screenshot", "graph", "out.png", "--size", "360x720x3"},
       "--size needs WxH in pixels (1 to 8192 each), not \"360x720x3\""},
      {{"--size", "300x500"}, "--at and --size go with --screenshot"},
      {{"--screenshot", "graph", "out.png", "--at", "3"}, "--at needs --replay FILE"},
      {{"--screenshot", "graph", "out.png", "--at", "-1", "--replay", "t.csv"},
       "--at needs a time in seconds, not \"-1\""},
      {{"--headless", "--replay", "t.csv", "--screenshot", "graph", "out.png"},
       "--screenshot renders the window; it cannot be used with --headless"},
      {{"--replay", "t.csv", "--source", "iio"},
       "--replay and --source iio cannot be used together"},
  };
  // Each case expects one exact message, so rewording an error in CommandLine breaks this table;
  // the argument list is printed on failure to name the case.
  for (const Case& c : cases) {
    CommandLine::Parsed parsed = CommandLine::parse(c.args);
    EXPECT_EQ(parsed.error, c.error) << testing::PrintToString(c.args);
  }

  // Here --replay comes before --at, while the failing case above gives --at with no --replay at
  // all; 2.5 shows that fractional seconds are accepted.
  CommandLine::Parsed good = CommandLine::parse({"--screenshot", "setup", "out.png", "--size",
                                                 "1280x800", "--replay", "t.csv", "--at", "2.5"});
  // ASSERT rather than EXPECT, so that the options of a failed parse are never compared.
  ASSERT_EQ(good.error, "");
  EXPECT_EQ(good.options.screenshotScreen, "setup");
  EXPECT_EQ(good.options.screenshotPath, "out.png");
  EXPECT_EQ(good.options.screenshotWidth, 1280);
  EXPECT_EQ(good.options.screenshotHeight, 800);
  EXPECT_EQ(good.options.screenshotAt, 2.5);

  // The window on the machine's magnetometer needs nothing more.
  EXPECT_EQ(CommandLine::parse({}).error, "");
}

}  // namespace
}  // namespace humvolt
