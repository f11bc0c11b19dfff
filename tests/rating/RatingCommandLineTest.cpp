/*
 * Runs the humvolt command line through HumvoltRunFixture, whose run() returns the exit code and
 * leaves the output in out_ and err_. Covers --rating-status with values stored through --set,
 * options rejected as usage errors with exit code 2, and --rating-answer after a headless replay.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/Platform.hpp"
#include "tests/support/HumvoltRunFixture.hpp"

namespace humvolt {
namespace {

using RatingCommandLineTest = HumvoltRunFixture;

TEST_F(RatingCommandLineTest, StatusPrintsStoredValuesConditionsAndVerdict) {
  ASSERT_EQ(run({"--rating-status", "--set", "kRatingPromptUseCount=3", "--set",
                 "kRatingPromptSignificantEventCount=21"}),
            0)
      << err_;
  // Each fragment may appear anywhere in out_, so the time after "now" does not matter. Both
  // counts pass, yet the verdict still refuses, because the device multitasks.
  for (const char* line : {
           "Rating prompt, app version \"1.0\", now ",
           "  kRatingPromptUseCount                \"3\"\n",
           "  kRatingPromptDeclinedToRate          (absent)\n",
           "  pass  use count is at least 1: 3 uses\n",
           "  pass  significant events are at least 21: 21 significant events\n",
           "Multitasking supported: yes (a launch does not count)\n",
           "Verdict: the prompt would not be shown now:\n  - the device multitasks",
       }) {
    EXPECT_NE(out_.find(line), std::string::npos) << line << "\nin\n" << out_;
  }
  EXPECT_EQ(err_, "");
}

TEST_F(RatingCommandLineTest, BadRatingOptionsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each rejected combination must exit with 2 and print exactly one line on stderr naming the
  // problem and pointing to --help.
  const Case cases[] = {
      {{"--headless", "--replay", "x.csv", "--rating-answer", "maybe"},
       "humvolt: --rating-answer must be no, rate or later, not \"maybe\" (see humvolt --help)\n"},
      {{"--rating-status", "--headless", "--replay", "x.csv"},
       "humvolt: --rating-status runs on its own, without an input, --graph-png or --rating-answer "
       "(see humvolt "
       "--help)\n"},
      {{"--rating-status=yes"}, "humvolt: --rating-status takes no value (see humvolt --help)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), 2);
    EXPECT_EQ(err_, c.error);
  }
}

TEST_F(RatingCommandLineTest, AnswerAfterARunSaysWhyNoAlertShowedOnThisDevice) {
  // Two samples are enough for a replay that exits 0. The answer still finds no rating alert and
  // gives the multitasking reason on stderr.
  files_.write("trace.csv", "0,0,0,10\n0.05,0,0,10\n");
  ASSERT_EQ(run({"--headless", "--replay", files_.file("trace.csv"), "--rating-answer", "rate"}), 0)
      << err_;
  EXPECT_NE(err_.find("No rating alert is showing:\n  - the device multitasks"), std::string::npos)
      << err_;
}

}  // namespace
}  // namespace humvolt
