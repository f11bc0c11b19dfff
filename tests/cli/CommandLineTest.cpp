/*
 * Tests the humvolt command line in process through HumvoltRunFixture. Each test replays a CSV
 * magnetometer trace or reads a fake sysfs iio device, then checks the printed update lines,
 * stderr and the exit status. Each update prints one line, as text or as JSON: the sample, the
 * magnitude after the low-pass filter and gain, alarm, mode, theme image, readout, needle, and
 * beep or vibrate. Further tests cover --calibrate-at, --duration and --realtime against the trace
 * clock, and --set and --reset-settings on defaults.json under the temporary home. The rest cover
 * argument and trace errors, output that cannot be written, and the app-opened event left in the
 * disk command queue.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.hpp"
#include "tests/support/HumvoltRunFixture.hpp"

namespace humvolt {
namespace {

// The program run in-process, its results gathered for line-wise checks.
class CommandLineTest : public HumvoltRunFixture {
 protected:
  // Holds the exit status and copies of the fixture's out_ and err_ from one run.
  struct Result {
    int status;
    std::string out;
    std::string err;
    // getline drops the piece after a final "\n", so output ending in a newline gives one entry
    // per printed line, and "" gives none.
    std::vector<std::string> lines() const {
      std::vector<std::string> lines;
      std::istringstream in(out);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      return lines;
    }
  };

  // A trace file in the temp dir; returns its path.
  std::string trace(const std::string& text, const std::string& name = "trace.csv") {
    // Writing the same name again replaces the file, so a test that needs two traces at once gives
    // them different names.
    files_.write(name, text);
    return files_.file(name);
  }

  // With withBundle false the run gets no resource bundle from the fixture. The --help, settings
  // and environment tests rely on this.
  Result run(std::vector<std::string> args, bool withBundle = true) {
    int status = HumvoltRunFixture::run(std::move(args), withBundle);
    // out_ and err_ are copied, so the results of successive runs can be compared.
    return {status, out_, err_};
  }
};

// Steady 10 uT, then a strong field, then 10 uT again: with a pass of the
// low-pass filter from rest the reading rises, alarms and falls back.
std::string AlarmTrace() {
  // Writes sixty samples 0.05 s apart: samples 10 to 39 are 200 uT on z, the rest 10 uT. to_string
  // prints six decimals, for example "0.500000".
  std::string text = "# quiet, strong, quiet\n";
  for (int i = 0; i < 60; ++i) {
    double field = (i >= 10 && i < 40) ? 200.0 : 10.0;
    text += std::to_string(i * 0.05) + ",0,0," + std::to_string(field) + "\n";
  }
  return text;
}

TEST_F(CommandLineTest, TwoRunsOfTheSameInputPrintTheSameLines) {
  std::string path = trace(AlarmTrace());
  std::vector<std::string> args = {"--headless",          "--replay", path,
                                   "--calibrate-at",      "1.2",      "--set",
                                   "gsoundORvibrate=YES", "--set",    "emfOn=YES"};
  // Identical arguments must give identical output, so no line may depend on wall-clock time.
  Result first = run(args);
  Result second = run(args);
  ASSERT_EQ(first.status, 0) << first.err;
  // There is one line per sample; the "#" comment line gives none.
  EXPECT_EQ(first.lines().size(), 60u);
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(first.err, "");

  // The JSON form must be just as repeatable.
  args.push_back("--json");
  EXPECT_EQ(run(args).out, run(args).out);
}

TEST_F(CommandLineTest, TextLineShowsEveryOutputOfTheUpdate) {
  // From rest the filter moves 1/13 of the way: 130 uT reads 10 uT, 130 mG
  // at the default gain 1.3; the needle aims at a third of 130 mG.
  std::string path = trace("0.25,0,0,130\n");
  // emfOn=YES turns the readout on; with it off the readout is "".
  Result result = run({"--headless", "--replay", path, "--set", "emfOn=YES"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "t=0.25 x=0 y=0 z=130 magnitude=130.0 alarm=off mode=absolute image=- "
            "readout=\"130 mG\" needle=1.3613569 beep=- vibrate=no\n");
}

TEST_F(CommandLineTest, JsonLinesCarryTheKeysInOrderWithTheirTypes) {
  std::string path = trace(AlarmTrace());
  // Theme 1 shows the bulb images; gsoundORvibrate=YES picks sound, so vibrate stays false and
  // alarms produce beeps.
  Result result = run({"--headless", "--replay", path, "--json", "--set", "gsoundORvibrate=YES",
                       "--set", "themeNo=1"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> keys = {"t",         "x",      "y",    "z",
                                         "magnitude", "alarm",  "mode", "image",
                                         "readout",   "needle", "beep", "vibrate"};
  std::vector<std::string> beeps;
  for (const std::string& line : result.lines()) {
    rapidjson::Document object;
    ASSERT_FALSE(object.Parse(line.c_str()).HasParseError()) << line;
    ASSERT_TRUE(object.IsObject()) << line;
    std::vector<std::string> found;
    // Names are collected in document order, so the check covers key order as well as presence.
    for (const auto& member : object.GetObject()) found.emplace_back(member.name.GetString());
    EXPECT_EQ(found, keys) << line;
    for (const char* number : {"t", "x", "y", "z", "magnitude"}) {
      EXPECT_TRUE(object[number].IsNumber()) << number << " in " << line;
    }
    EXPECT_TRUE(object["alarm"].IsBool());
    EXPECT_TRUE(object["vibrate"].IsBool());
    EXPECT_FALSE(object["vibrate"].GetBool()) << "sound mode";
    EXPECT_STREQ(object["mode"].GetString(), "absolute");
    // Theme 1: a lamp image on every update, no needle.
    ASSERT_TRUE(object["image"].IsString()) << line;
    EXPECT_STREQ(object["image"].GetString(),
                 object["alarm"].GetBool() ? "Bulb01.png" : "Bulb.png");
    EXPECT_TRUE(object["needle"].IsNull());
    EXPECT_STREQ(object["readout"].GetString(), "") << "emfOn is off";
    // A null beep is stored as "-", so the filter below keeps only real beep events.
    beeps.push_back(object["beep"].IsNull() ? "-" : object["beep"].GetString());
  }
  // One start when the alarm begins, restarts every 14 alarming updates, one
  // stop on the first quiet update after it.
  std::vector<std::string> events;
  for (const std::string& beep : beeps) {
    if (beep != "-") events.push_back(beep);
  }
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "start");
  EXPECT_EQ(events.back(), "stop");
  // Only the first and last events and the single stop are pinned; restarts in between are not
  // counted.
  EXPECT_EQ(std::count(events.begin(), events.end(), "stop"), 1);
}

TEST_F(CommandLineTest, JsonNeedleAndVibrationInTheNeedleTheme) {
  std::string path = trace("0,0,0,10\n0.1,0,0,5000\n");
  // With no --set the default theme shows the needle and no image. The default vibrate mode
  // vibrates on alarm instead of beeping.
  Result result = run({"--headless", "--replay", path, "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines = result.lines();
  ASSERT_EQ(lines.size(), 2u);
  rapidjson::Document quiet;
  quiet.Parse(lines[0].c_str());
  EXPECT_TRUE(quiet["image"].IsNull());
  EXPECT_TRUE(quiet["needle"].IsNumber());
  EXPECT_FALSE(quiet["alarm"].GetBool());
  EXPECT_FALSE(quiet["vibrate"].GetBool());
  rapidjson::Document alarm;
  alarm.Parse(lines[1].c_str());
  EXPECT_TRUE(alarm["alarm"].GetBool());
  EXPECT_TRUE(alarm["vibrate"].GetBool()) << "vibrate mode is the default";
  EXPECT_TRUE(alarm["beep"].IsNull());
  // An alarming update puts the needle at 3.1415927, the printed value of π.
  EXPECT_DOUBLE_EQ(alarm["needle"].GetDouble(), 3.1415927);
  EXPECT_DOUBLE_EQ(alarm["t"].GetDouble(), 0.1);
}

TEST_F(CommandLineTest, AFieldBeyondRangeIsDroppedAndTheNextUpdateReadsNormally) {
  // 40 uT from rest through the low-pass filter: 40/13 uT, 40 mG at gain 1.3.
  std::string path = trace("0,1e200,0,0\n0.05,1e40,0,0\n0.1,0,0,40\n");
  Result result = run({"--headless", "--replay", path, "--json", "--set", "emfOn=YES"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The third sample reads 40 as though from rest: the dropped samples left the filter unchanged.
  const double magnitudes[] = {0, 0, 40};
  std::vector<std::string> lines = result.lines();
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) {
    rapidjson::Document object;
    ASSERT_FALSE(object.Parse(lines[i].c_str()).HasParseError()) << lines[i];
    ASSERT_TRUE(object["magnitude"].IsNumber()) << lines[i];
    EXPECT_NEAR(object["magnitude"].GetDouble(), magnitudes[i], 1e-4) << lines[i];
    // Dropped samples still print a line, with magnitude 0 and a numeric needle.
    EXPECT_TRUE(object["needle"].IsNumber()) << lines[i];
  }
  EXPECT_EQ(result.err,
            "Heading (1e+200, 0, 0) uT is no field reading; dropping such until a normal one\n");
}

// Labels each text line "baseline" if it contains mode=baseline, otherwise "absolute".
std::vector<std::string> Modes(const std::vector<std::string>& lines) {
  std::vector<std::string> modes;
  for (const std::string& line : lines) {
    modes.push_back(line.find("mode=baseline") != std::string::npos ? "baseline" : "absolute");
  }
  return modes;
}

TEST_F(CommandLineTest, CalibrateAtPressesJustBeforeTheFirstUpdateAtOrAfterThatTime) {
  std::string path = trace("0,0,0,40\n0.5,0,0,40\n1,0,0,40\n1.5,0,0,40\n");
  // Samples are at 0, 0.5, 1 and 1.5. A press at 0.7 or 1 lands before the update at 1, and 0
  // lands before the first update. "1.2","0.2" presses before 0.5, then presses before 1.5 and
  // toggles back, whatever the flag order. "0.6","0.7" presses twice before 1, so the mode never
  // changes.
  struct Case {
    std::vector<std::string> times;
    std::vector<std::string> modes;
    std::string err;
  } cases[] = {
      {{"0.7"}, {"absolute", "absolute", "baseline", "baseline"}, ""},
      {{"1"}, {"absolute", "absolute", "baseline", "baseline"}, ""},
      {{"0"}, {"baseline", "baseline", "baseline", "baseline"}, ""},
      {{"1.2", "0.2"}, {"absolute", "baseline", "baseline", "absolute"}, ""},
      {{"0.6", "0.7"}, {"absolute", "absolute", "absolute", "absolute"}, ""},  // pressed twice
      {{"9"},
       {"absolute", "absolute", "absolute", "absolute"},
       "humvolt: --calibrate-at 9: the trace has no update at or after that time\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--headless", "--replay", path};
    for (const std::string& time : c.times) {
      args.push_back("--calibrate-at");
      args.push_back(time);
    }
    Result result = run(args);
    // A time past the trace's end is only a warning: status stays 0 and every line stays absolute.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Modes(result.lines()), c.modes) << testing::PrintToString(c.times);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(CommandLineTest, CalibrationMessageTimerRunsOnTheTraceClock) {
  // The 2 s message timer must not stop the replay or change its lines: a
  // calibration at 0 and a trace 10 s long run to the end.
  std::string path = trace("0,0,0,40\n10,0,0,40\n");
  Result result = run({"--headless", "--replay", path, "--calibrate-at", "0"});
  EXPECT_EQ(result.status, 0);
  // Both lines are printed, although the second sample comes 10 s after the calibration.
  EXPECT_EQ(result.lines().size(), 2u);
}

TEST_F(CommandLineTest, SetStoresTextSettingsBeforeLaunchAndKeepsThem) {
  std::string path = trace("0,0,0,130\n");
  // The "--set=KEY=VALUE" form is accepted alongside "--set KEY=VALUE".
  Result first = run({"--headless", "--replay", path, "--set", "emfOn=YES", "--set", "themeNo=2",
                      "--set=slidervalue=12"});
  ASSERT_EQ(first.status, 0) << first.err;
  // Gain 1.5 at position 12: 10 uT reads 150 mG; theme 2 shows the grey button.
  EXPECT_NE(first.out.find("magnitude=150.0"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("image=ButtonGray.png readout=\"150 mG\" needle=-"), std::string::npos)
      << first.out;

  std::ifstream defaults(home_.file("config/defaults.json"));
  std::stringstream text;
  text << defaults.rdbuf();
  // Values are stored as strings in pretty-printed JSON, for example "themeNo": "2".
  EXPECT_NE(text.str().find("\"emfOn\": \"YES\""), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\"themeNo\": \"2\""), std::string::npos) << text.str();

  // Without --set, the values stored in defaults.json reproduce the same output.
  Result second = run({"--headless", "--replay", path});
  EXPECT_EQ(second.out, first.out) << "the settings stay stored";

  Result third = run({"--headless", "--replay", path, "--set", "emfOn=NO", "--set", "themeNo=0"});
  // emfOn=NO empties the readout, and theme 0 brings the needle back.
  EXPECT_NE(third.out.find("readout=\"\" needle=1."), std::string::npos) << third.out;
}

TEST_F(CommandLineTest, EmptyTraceAndDurationEndTheRun) {
  // A trace holding only a comment and a blank line gives no updates, status 0 and no output.
  Result empty = run({"--headless", "--replay", trace("# nothing recorded\n\n")});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "");

  std::string path = trace("0,0,0,40\n1,0,0,40\n2,0,0,40\n3,0,0,40\n");
  Result cut = run({"--headless", "--replay", path, "--duration", "2"});
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(cut.lines().size(), 2u) << "updates at 2 s and later are not run";
  struct Case {
    std::string duration;
    size_t lines;
  } cases[] = {{"0", 0}, {"1e-300", 1}, {"1", 1}, {"1e308", 4}};
  for (const Case& c : cases) {
    Result result = run({"--headless", "--replay", path, "--duration", c.duration});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.lines().size(), c.lines) << "--duration " << c.duration;
  }
}

TEST_F(CommandLineTest, RealtimeReplayPrintsTheSameLinesAtTheTracesPace) {
  std::string path = trace("0,0,0,40\n0.05,0,0,80\n0.1,0,0,40\n");
  Result fast = run({"--headless", "--replay", path, "--json"});
  Result paced = run({"--headless", "--replay", path, "--json", "--realtime"});
  EXPECT_EQ(paced.status, 0) << paced.err;
  // Pacing changes only when lines appear, never what they say.
  EXPECT_EQ(paced.out, fast.out);

  // A trace recorded with Unix times starts at once, not decades from now.
  std::string unixTimes = trace("1700000000,0,0,40\n1700000000.05,0,0,80\n", "unix.csv");
  Result now = run({"--headless", "--replay", unixTimes, "--realtime"});
  EXPECT_EQ(now.status, 0) << now.err;
  // The paced run prints the same lines as an unpaced one.
  EXPECT_EQ(now.out, run({"--headless", "--replay", unixTimes}).out);
  EXPECT_EQ(now.lines().size(), 2u);
}

TEST_F(CommandLineTest, LiveMagnetometerThroughIio) {
  // At the scale of 0.001 gauss per count, x=100 counts is 0.1 G, which is 10 uT, and z=-200
  // counts is -20 uT.
  TempDir sysfs;
  sysfs.write("iio:device0/name", "fake-magnetometer\n");
  sysfs.write("iio:device0/in_magn_x_raw", "100\n");
  sysfs.write("iio:device0/in_magn_y_raw", "0\n");
  sysfs.write("iio:device0/in_magn_z_raw", "-200\n");
  sysfs.write("iio:device0/in_magn_scale", "0.001\n");  // gauss per count
  sysfs.write("iio:device0/in_magn_sampling_frequency", "100\n");
  // --duration 0.2 ends the live run; the run must print at least one line.
  Result result =
      run({"--headless", "--source", "iio", "--iio-root", sysfs.path(), "--duration", "0.2"});
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines = result.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(" x=10 y=0 z=-20 "), std::string::npos) << lines[0];

  TempDir noDevice;
  // An empty sysfs root gives the no-compass alert and the not-found line on stderr, with status
  // 1.
  Result none = run({"--headless", "--source", "iio", "--iio-root", noDevice.path()});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err,
            "humvolt: alert \"No Compass!\": This device does not have the ability to measure "
            "magnetic fields.\nhumvolt: no magnetometer found under " +
                noDevice.path() + "\n");
}

TEST_F(CommandLineTest, BadInputGivesAClearErrorAndANonZeroExit) {
  std::string good = trace("0,0,0,40\n");
  std::string missing = files_.file("missing.csv");
  // Unreadable input exits 1 and usage errors exit 2, and out is empty in every case. Time values
  // must be plain finite decimals, so hex, a leading space, nan, 1e999 and -inf are all refused.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--headless", "--replay", missing},
       1,
       "humvolt: cannot read " + missing + ": No such file or directory\n"},
      {{"--headless", "--replay", files_.path()},
       1,
       "humvolt: cannot read " + files_.path() + ": Is a directory\n"},
      {{"--headless", "--replay", good, "--frob"},
       2,
       "humvolt: unknown option \"--frob\" (see humvolt --help)\n"},
      {{"--replay", good},
       2,
       "humvolt: this build has no screen; run it with --headless (see humvolt --help)\n"},
      {{"--headless"},
       2,
       "humvolt: nothing to read: give --replay FILE or --source iio (see humvolt --help)\n"},
      {{"--headless", "--replay"}, 2, "humvolt: --replay needs a value (see humvolt --help)\n"},
      {{"--headless", "--replay", good, "--calibrate-at", "soon"},
       2,
       "humvolt: --calibrate-at needs a time in seconds, not \"soon\" (see humvolt --help)\n"},
      {{"--headless", "--replay", good, "--duration", "0x10"},
       2,
       "humvolt: --duration needs a time in seconds, not \"0x10\" (see humvolt --help)\n"},
      {{"--headless", "--replay", good, "--duration", " 5"},
       2,
       "humvolt: --duration needs a time in seconds, not \" 5\" (see humvolt --help)\n"},
      {{"--headless", "--replay", good, "--duration", "nan"},
       2,
       "humvolt: --duration needs a time in seconds, not \"nan\" (see humvolt --help)\n"},
      {{"--headless", "--replay", good, "--calibrate-at", "1e999"},
       2,
       "humvolt: --calibrate-at needs a time in seconds, not \"1e999\" (see humvolt --help)\n"},
      {{"--headless", "--replay", good, "--calibrate-at", "-inf"},
       2,
       "humvolt: --calibrate-at needs a time in seconds, not \"-inf\" (see humvolt --help)\n"},
      {{"--headless", "--replay", good, "--set", "emfOn"},
       2,
       "humvolt: --set needs KEY=VALUE, not \"emfOn\" (see humvolt --help)\n"},
      {{"--headless", "--replay", good, "--source", "usb"},
       2,
       "humvolt: --source must be \"replay\" or \"iio\", not \"usb\" (see humvolt --help)\n"},
      {{"--headless", "--replay", good, "--source", "iio"},
       2,
       "humvolt: --replay and --source iio cannot be used together (see humvolt --help)\n"},
      {{"--headless", "--replay", good, "--json=yes"},
       2,
       "humvolt: --json takes no value (see humvolt --help)\n"},
      {{"--headless", "--replay", good, "extra"},
       2,
       "humvolt: unexpected argument \"extra\" (see humvolt --help)\n"},
  };
  for (const Case& c : cases) {
    Result result = run(c.args);
    EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }

  // With no bundle, --resources or HUMVOLT_RESOURCES, the default resources path is used and,
  // here, does not exist.
  Result noBundle = run({"--headless", "--replay", good}, /*withBundle=*/false);
  EXPECT_EQ(noBundle.status, 1);
  EXPECT_EQ(noBundle.err,
            "humvolt: resources directory /nonexistent-default-resources does not exist\n");
}

// The trace is read as it is replayed: the lines before a bad one are run
// and printed, then the error ends the run.
TEST_F(CommandLineTest, AnErrorInTheTraceEndsTheRunAfterTheLinesBeforeIt) {
  std::string malformed = trace("# header\n0,0,0,40\n0.1,1,abc,3\n0.2,0,0,40\n", "bad.csv");
  Result result = run({"--headless", "--replay", malformed, "--calibrate-at", "5"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.lines().size(), 1u) << result.out;
  // rfind with position 0 checks that the output starts with this prefix.
  EXPECT_EQ(result.out.rfind("t=0 x=0 y=0 z=40 ", 0), 0u) << result.out;
  EXPECT_EQ(result.err, "humvolt: " + malformed + ": line 3: y value \"abc\" is not a number\n");

  // A run that ends earlier never reads that far.
  std::string later = trace("0,0,0,40\n0.1,0,0,40\n0.2,0,abc,40\n", "later.csv");
  // --duration 0.05 keeps only t=0, so the bad third line is never parsed and the run exits 0.
  Result cut = run({"--headless", "--replay", later, "--duration", "0.05"});
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(cut.lines().size(), 1u) << cut.out;
}

TEST_F(CommandLineTest, ResourcesComeFromTheEnvironmentWhenNoFlagNamesThem) {
  std::string path = trace("0,0,0,40\n");
  ::setenv("HUMVOLT_RESOURCES", bundle_.path().c_str(), 1);
  // withBundle is false, so the bulb image can only come from the resources named by
  // HUMVOLT_RESOURCES.
  Result result = run({"--headless", "--replay", path, "--set", "themeNo=1"}, false);
  ::unsetenv("HUMVOLT_RESOURCES");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("image=Bulb.png"), std::string::npos) << result.out;
}

TEST_F(CommandLineTest, HelpListsTheFlags) {
  // --help needs no resources.
  Result result = run({"--help"}, false);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("Usage: humvolt --headless --replay FILE", 0), 0u);
  for (const char* flag :
       {"--replay", "--realtime", "--source iio", "--iio-root", "--calibrate-at", "--set",
        "--duration", "--json", "--log", "--resources", "HUMVOLT_HOME"}) {
    EXPECT_NE(result.out.find(flag), std::string::npos) << flag;
  }
}

// What the settings file holds, "" when there is none.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Keys are case-sensitive, and each value is checked against its key: YES or NO in capitals,
// themeNo 0 to 2 with no spaces, and slidervalue a finite number from 0 to 20. selectedsound takes
// a whole number from 0 to 22, counts are non-negative whole numbers, dates are finite
// non-negative seconds, and savedEmail takes any text, even empty.
TEST_F(CommandLineTest, SetTakesOnlyKnownKeysWithValuesTheyCanHold) {
  std::string path = trace("0,0,0,40\n");
  const std::string known =
      "emfOn, themeNo, slidervalue, gsoundORvibrate, selectedsound, FromBaseLine, savedEmail, "
      "switchState, kRatingPromptCurrentVersion, kRatingPromptFirstUseDate, "
      "kRatingPromptUseCount, kRatingPromptSignificantEventCount, "
      "kRatingPromptRatedCurrentVersion, kRatingPromptDeclinedToRate, "
      "kRatingPromptReminderRequestDate";
  struct Case {
    std::string setting;
    std::string error;  // "" when it is stored
  } cases[] = {
      {"themeno=1", "--set: no setting is called \"themeno\"; the settings are " + known},
      {"=1", "--set needs KEY=VALUE, not \"=1\""},
      {"themeNo=3", "--set themeNo needs 0 (needle), 1 (bulb) or 2 (button), not \"3\""},
      {"themeNo= 1", "--set themeNo needs 0 (needle), 1 (bulb) or 2 (button), not \" 1\""},
      {"themeNo=2", ""},
      {"emfOn=yes", "--set emfOn needs YES or NO, not \"yes\""},
      {"emfOn=NO", ""},
      {"slidervalue=nan", "--set slidervalue needs a number from 0 to 20, not \"nan\""},
      {"slidervalue=inf", "--set slidervalue needs a number from 0 to 20, not \"inf\""},
      {"slidervalue=1e39", "--set slidervalue needs a number from 0 to 20, not \"1e39\""},
      {"slidervalue=-0.5", "--set slidervalue needs a number from 0 to 20, not \"-0.5\""},
      {"slidervalue=12.5", ""},
      {"selectedsound=99999999999",
       "--set selectedsound needs a whole number from 0 to 22, not \"99999999999\""},
      {"selectedsound=2.5", "--set selectedsound needs a whole number from 0 to 22, not \"2.5\""},
      {"selectedsound=22", ""},
      {"kRatingPromptUseCount=-1",
       "--set kRatingPromptUseCount needs a whole number, 0 or more, not \"-1\""},
      {"kRatingPromptFirstUseDate=1e999",
       "--set kRatingPromptFirstUseDate needs seconds since 1970, 0 or more, not \"1e999\""},
      {"kRatingPromptFirstUseDate=1765000000.5", ""},
      {"savedEmail=me@example.com", ""},
      {"savedEmail=", ""},
  };
  for (const Case& c : cases) {
    Result result = run({"--headless", "--replay", path, "--set", c.setting});
    if (c.error.empty()) {
      EXPECT_EQ(result.status, 0) << c.setting << ": " << result.err;
      std::string key = c.setting.substr(0, c.setting.find('='));
      // A stored setting appears in defaults.json as its quoted key.
      EXPECT_NE(ReadFile(home_.file("config/defaults.json")).find("\"" + key + "\""),
                std::string::npos)
          << c.setting;
    } else {
      EXPECT_EQ(result.status, 2) << c.setting;
      EXPECT_EQ(result.err, "humvolt: " + c.error + " (see humvolt --help)\n");
      EXPECT_EQ(result.out, "");
    }
  }
}

TEST_F(CommandLineTest, ResetSettingsRemovesEveryStoredSettingBeforeTheSetOnes) {
  std::string path = trace("0,0,0,130\n");
  std::string file = home_.file("config/defaults.json");
  // The seeded file holds a wrongly-cased key and a non-string value, and the reset removes both.
  home_.write("config/defaults.json", "{\"themeno\": \"1\", \"emfOn\": \"YES\", \"themeNo\": 2}\n");

  // --reset-settings on its own needs no input or resources. It reports on stderr and leaves "{}".
  Result alone = run({"--reset-settings"}, false);
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.out, "");
  EXPECT_EQ(alone.err, "humvolt: settings in " + file + " reset\n");
  EXPECT_EQ(ReadFile(file), "{}\n");

  home_.write("config/defaults.json", "{\"themeno\": \"1\", \"emfOn\": \"YES\"}\n");
  // The reset happens before --set, so only themeNo remains, stored as a string with two-space
  // indentation.
  Result withSet = run({"--reset-settings", "--set", "themeNo=1"}, false);
  EXPECT_EQ(withSet.status, 0) << withSet.err;
  EXPECT_EQ(ReadFile(file), "{\n  \"themeNo\": \"1\"\n}\n");

  // Before a run: the run starts from the defaults.
  home_.write("config/defaults.json", "{\"emfOn\": \"YES\", \"themeNo\": 2}\n");
  // Here the reset happens before launch without a message, so the run shows the default theme
  // with emfOn off.
  Result withRun = run({"--headless", "--replay", path, "--reset-settings"});
  EXPECT_EQ(withRun.status, 0) << withRun.err;
  EXPECT_EQ(withRun.err, "");
  EXPECT_NE(withRun.out.find("readout=\"\" needle=1."), std::string::npos) << withRun.out;

  // Not when the input cannot be read: nothing is changed then.
  std::string before = ReadFile(file);
  Result missing = run({"--headless", "--replay", files_.file("missing.csv"), "--reset-settings",
                        "--set", "themeNo=1"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(ReadFile(file), before);

  // With the rating status: reset, then the --set values, then the report.
  home_.write("config/defaults.json", "{\"kRatingPromptDeclinedToRate\": true}\n");
  Result rating =
      run({"--rating-status", "--reset-settings", "--set", "kRatingPromptUseCount=3"}, false);
  EXPECT_EQ(rating.status, 0) << rating.err;
  EXPECT_NE(rating.out.find("kRatingPromptUseCount                \"3\"\n"), std::string::npos)
      << rating.out;
  EXPECT_NE(rating.out.find("kRatingPromptDeclinedToRate          (absent)\n"), std::string::npos)
      << rating.out;

  // --reset-settings takes no value, so "=all" is a usage error.
  EXPECT_EQ(run({"--reset-settings=all"}, false).status, 2);
}

// A buffered output whose writes to the disk fail, as on a full disk.
class FullDiskBuffer : public std::streambuf {
 public:
  // Writes fill the 1024-byte buffer. Any write past it, or a sync while data is pending, fails
  // with errno set to ENOSPC.
  FullDiskBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }

 protected:
  int_type overflow(int_type) override { return Fail(); }
  // An empty buffer syncs without error, so a run that wrote nothing would see no failure.
  int sync() override { return pptr() == pbase() ? 0 : Fail(); }

 private:
  int Fail() {
    errno = ENOSPC;
    return -1;
  }
  char buffer_[1024];
};

TEST_F(CommandLineTest, OutputThatCannotBeWrittenIsAnError) {
  std::string path = trace(AlarmTrace());
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"--headless", "--replay", path}},
      {{"--headless", "--replay", path, "--json"}},
      {{"--help"}},
      {{"--rating-status"}},
  };
  for (const Case& c : cases) {
    FullDiskBuffer full;
    std::ostream out(&full);
    std::ostringstream err;
    std::vector<std::string> args = c.args;
    // There is no fixture here, so the resources are named explicitly.
    args.insert(args.end(), {"--resources", bundle_.path()});
    // Each case must exit 1 with the write error, even --help and --rating-status, whose output
    // may fail only at the final flush.
    EXPECT_EQ(CommandLine::run(args, out, err, "/nonexistent"), 1) << testing::PrintToString(args);
    EXPECT_EQ(err.str(), "humvolt: cannot write the output: No space left on device\n");
  }
}

}  // namespace
}  // namespace humvolt

namespace humvolt {
namespace {

TEST_F(CommandLineTest, TheAppOpenedEventIsQueuedOnDiskBeforeTheProgramExits) {
  std::string text;
  // Twenty-one samples from 0 to 1 s.
  for (int i = 0; i <= 20; ++i) text += std::to_string(i * 0.05) + ",0,0,10\n";  // one second
  Result result = run({"--headless", "--replay", trace(text)});
  ASSERT_EQ(result.status, 0) << result.err;

  std::vector<std::string> queued;
  // Collects every file directly inside a "Command Cache" directory anywhere under the home.
  // Exactly one must exist: the queued app-opened event, stored as JSON with its operation name.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
    if (entry.path().parent_path().filename() == "Command Cache") {
      queued.push_back(entry.path().string());
    }
  }
  ASSERT_EQ(queued.size(), 1u);
  std::ifstream in(queued[0]);
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rapidjson::Document document;
  document.Parse(stored.c_str());
  ASSERT_TRUE(document.IsObject()) << stored;
  EXPECT_STREQ(document["operation"].GetString(), "client_app_opened");
}

}  // namespace
}  // namespace humvolt
