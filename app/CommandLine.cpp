/*
 * Turns the humvolt argument list into options and runs the mode those options choose. run() first
 * calls parse(), which reads the arguments in turn, stops at the first error and then checks which
 * options may go together. run() then answers --help, stores settings for a reset-only or
 * rating-status run, picks the resources directory, and hands off to the rating status, the
 * more-apps catalogue, the registered window front end or a headless run. Each of the paths that
 * print on `out` ends in FinishOutput, so a failed write turns a success into exit status 1.
 */
#include "app/CommandLine.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "app/CommandLineSettings.hpp"
#include "app/HeadlessRun.hpp"
#include "app/moreapps/MoreAppsRun.hpp"
#include "app/rating/RatingCommands.hpp"
#include "platform/linux/FileUserDefaults.hpp"
#include "platform/linux/PosixFile.hpp"

namespace humvolt {
namespace {

// A time in seconds: all of `text` a plain decimal number (no blanks, no
// hexadecimal, nothing beyond a double's range), finite and not negative.
std::optional<double> ParseSeconds(const std::string& text) {
  // from_chars in general format takes no leading blank, "+" or "0x" prefix, so "1.5" gives 1.5
  // while "1.5s" stops short of the end and " 1" matches nothing.
  double value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // Traced: "1e400" overflows and reports an error, "inf" parses but is not finite, and "-2"
  // parses but is negative; each of these gives nullopt, as does an empty string.
  if (text.empty() || stop != end || error != std::errc() || !std::isfinite(value) || value < 0)
    return std::nullopt;
  return value;
}

// Flushes the output and turns a failed write into an error (a run that
// failed already has said why). When the output failed before, errno still
// tells why: callers clear it before their last write.
int FinishOutput(std::ostream& out, std::ostream& err, int status) {
  // errno is cleared only while the stream is still good, so a failing flush leaves its own cause;
  // when an earlier write failed, the caller's clearing before that write keeps errno meaningful.
  if (out) {
    errno = 0;
    out.flush();
  }
  // A failed run keeps its own status even when the output also failed, so its message is not
  // followed by a second one; only a good run is downgraded, e.g. kExitOk with a broken output
  // becomes kExitBadInput.
  if (out || status != CommandLine::kExitOk) return status;
  err << CannotWriteOutputMessage(errno) << "\n";
  return CommandLine::kExitBadInput;
}

// The screens --screenshot can render.
bool IsScreenshotScreen(const std::string& name) {
  return name == "detector" || name == "graph" || name == "setup" || name == "preferences" ||
         name == "more-apps";
}

// "WxH" with both sides from 1 to 8192 pixels.
bool ParseSize(const std::string& text, int& width, int& height) {
  unsigned w = 0, h = 0;
  char tail = 0;
  // %c reads one character past the second number, so "360x720" converts two fields and passes,
  // "360x720px" converts three and fails, and "360" converts one and fails.
  if (std::sscanf(text.c_str(), "%ux%u%c", &w, &h, &tail) != 2) return false;
  if (w < 1 || h < 1 || w > 8192 || h > 8192) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

// A function-local static holds what setFrontEnd stores, so it lasts for the whole process and is
// built on first use; it stays an empty std::function until a front end is registered, which run()
// tests before opening a window.
CommandLine::FrontEnd& RegisteredFrontEnd() {
  static CommandLine::FrontEnd frontEnd;
  return frontEnd;
}

}  // namespace

// The errno text is appended only for a nonzero error, so a zero error gives the bare sentence.
std::string CannotWriteOutputMessage(int error) {
  std::string message = "humvolt: cannot write the output";
  if (error != 0) message += ": " + ErrnoText(error);
  return message;
}

// Replaces any front end registered before; an empty function makes later windowed runs fail with
// the no-screen message.
void CommandLine::setFrontEnd(FrontEnd frontEnd) { RegisteredFrontEnd() = std::move(frontEnd); }

// Works in two passes: the loop sets fields option by option, then the checks after it reject
// combinations; only the first error found is returned.
CommandLine::Parsed CommandLine::parse(const std::vector<std::string>& args) {
  Parsed parsed;
  CommandLineOptions& options = parsed.options;
  bool sourceGiven = false;

  // The loop condition ends parsing at the first error, so both a `break` after a failed takeValue
  // and a plain error assignment stop here.
  for (size_t i = 0; i < args.size() && parsed.error.empty(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> attached;
    // Only arguments starting with "--" are split at their first "=", so "--set=a=b" gives option
    // "--set" with value "a=b", while "-h=x" stays whole and is reported as unknown.
    if (arg.rfind("--", 0) == 0) {
      size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        attached = arg.substr(equals + 1);
        arg.resize(equals);
      }
    }
    // takeValue prefers an attached value, else consumes the next argument by advancing i; an
    // attached empty value ("--replay=") is returned as given, which is why several options test
    // for empty values themselves.
    auto takeValue = [&](std::string& value) {
      if (attached) {
        value = *attached;
        return true;
      }
      // "--replay --json" lacks its file rather than naming one "--json";
      // such a value can still be attached: --replay=--json.
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
        parsed.error = arg + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    // noValue rejects a value such as "--json=1" on a flag; a flag given twice simply stays set.
    auto noValue = [&] {
      if (!attached) return true;
      parsed.error = arg + " takes no value";
      return false;
    };

    std::string value;
    if (arg == "--help" || arg == "-h") {
      if (noValue()) options.help = true;
    } else if (arg == "--headless") {
      if (noValue()) options.headless = true;
    } else if (arg == "--json") {
      if (noValue()) options.json = true;
    } else if (arg == "--realtime") {
      if (noValue()) options.realtime = true;
    } else if (arg == "--log") {
      if (noValue()) options.log = true;
    } else if (arg == "--replay") {
      // A second --replay is an error rather than a replacement, while several other valued
      // options such as --duration and --iio-root keep the last value given.
      if (!takeValue(value)) break;
      if (!options.replayPath.empty()) {
        parsed.error = "--replay given twice";
      } else if (value.empty()) {
        parsed.error = "--replay needs a file";
      } else {
        options.replayPath = value;
      }
    } else if (arg == "--source") {
      if (!takeValue(value)) break;
      if (value == "iio") {
        options.source = CommandLineOptions::Source::kIio;
      } else if (value == "replay") {
        options.source = CommandLineOptions::Source::kReplay;
      } else {
        parsed.error = "--source must be \"replay\" or \"iio\", not \"" + value + "\"";
      }
      // sourceGiven records that --source was named, so after the loop a --replay does not
      // override the chosen source.
      sourceGiven = true;
    } else if (arg == "--iio-root") {
      if (takeValue(value)) options.iioRoot = value;
    } else if (arg == "--calibrate-at") {
      if (!takeValue(value)) break;
      std::optional<double> seconds = ParseSeconds(value);
      if (!seconds) {
        parsed.error = "--calibrate-at needs a time in seconds, not \"" + value + "\"";
      } else {
        // Each --calibrate-at appends, keeping the order given; duplicate and unsorted times are
        // kept as they are.
        options.calibrateAt.push_back(*seconds);
      }
    } else if (arg == "--duration") {
      if (!takeValue(value)) break;
      std::optional<double> seconds = ParseSeconds(value);
      if (!seconds) {
        parsed.error = "--duration needs a time in seconds, not \"" + value + "\"";
      } else {
        options.duration = *seconds;
      }
    } else if (arg == "--set") {
      if (!takeValue(value)) break;
      // The key ends at the first "=", so "a=b=c" stores "b=c" under "a"; an empty key ("=x") or a
      // missing "=" is rejected, while an empty value ("a=") goes on to the key's own check.
      size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0) {
        parsed.error = "--set needs KEY=VALUE, not \"" + value + "\"";
      } else {
        std::string key = value.substr(0, equals);
        std::string setting = value.substr(equals + 1);
        // CheckSettingOption returns "" for an acceptable pair, so storing its result serves as
        // both the test and the error text.
        parsed.error = CheckSettingOption(key, setting);
        if (parsed.error.empty()) options.settings.emplace_back(key, setting);
      }
    } else if (arg == "--reset-settings") {
      if (noValue()) options.resetSettings = true;
    } else if (arg == "--resources") {
      if (!takeValue(value)) break;
      if (value.empty()) {
        parsed.error = "--resources needs a directory";
      } else {
        options.resourcesDir = value;
      }
    } else if (arg == "--graph-png") {
      if (takeValue(value)) {
        // The path is stored before the empty check; the error then ends the parse, so the stored
        // value is never used.
        options.graphPngPath = value;
        if (value.empty()) parsed.error = "--graph-png needs a file";
      }
    } else if (arg == "--rating-status") {
      if (noValue()) options.ratingStatus = true;
    } else if (arg == "--rating-answer") {
      if (takeValue(value)) {
        // An answer ParseRatingAnswer does not accept leaves the optional empty, which becomes the
        // error.
        options.ratingAnswer = ParseRatingAnswer(value);
        if (!options.ratingAnswer) parsed.error = "--rating-answer must be no, rate or later, not \"" + value + "\"";
      }
    } else if (arg == "--screenshot") {
      // The screen and the file are two plain arguments, so an "=" form is refused; i + 2 must
      // still index an argument, e.g. three arguments with --screenshot first give 2 < 3.
      if (attached || i + 2 >= args.size()) {
        parsed.error = "--screenshot needs SCREEN OUT.png";
      } else if (!IsScreenshotScreen(args[i + 1])) {
        parsed.error =
            "--screenshot SCREEN must be detector, graph, setup, preferences or more-apps, not \"" +
            args[i + 1] + "\"";
      } else if (args[i + 2].empty()) {
        parsed.error = "--screenshot needs a file to write";
      } else {
        options.screenshotScreen = args[i + 1];
        options.screenshotPath = args[i + 2];
        // Skips the two consumed arguments; the loop's ++i then moves past the file.
        i += 2;
      }
    } else if (arg == "--at") {
      if (!takeValue(value)) break;
      std::optional<double> seconds = ParseSeconds(value);
      if (!seconds) {
        parsed.error = "--at needs a time in seconds, not \"" + value + "\"";
      } else {
        options.screenshotAt = *seconds;
      }
    } else if (arg == "--size") {
      if (!takeValue(value)) break;
      if (!ParseSize(value, options.screenshotWidth, options.screenshotHeight)) {
        parsed.error = "--size needs WxH in pixels (1 to 8192 each), not \"" + value + "\"";
      }
    } else if (arg == "--more-apps") {
      if (noValue()) options.moreApps = true;
    } else if (arg == "--more-apps-open") {
      if (takeValue(value)) {
        long number = 0;
        // from_chars must consume the whole text as a base-10 long, so "3" and "03" give card 3,
        // while "3a", "0" and "-1" fail.
        auto [end, problem] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (problem != std::errc() || end != value.data() + value.size() || number < 1) {
          parsed.error = "--more-apps-open needs a card number from 1, not \"" + value + "\"";
        } else {
          // Selecting a card implies --more-apps, so the catalogue's exclusivity checks after the
          // loop apply to it too.
          options.moreApps = true;
          options.moreAppsOpen = number;
        }
      }
    } else if (arg.rfind("-", 0) == 0) {
      // Any other argument starting with "-", including "-" and "--" alone, is unknown; the
      // message quotes the argument as typed, with any "=value".
      parsed.error = "unknown option \"" + args[i] + "\"";
    } else {
      parsed.error = "unexpected argument \"" + arg + "\"";
    }
  }
  // --help wins over every combination check, so "--help --headless" only prints the usage.
  if (!parsed.error.empty() || options.help) return parsed;

  // A --replay alone selects the replay source; an explicit --source is kept and checked against
  // it below.
  if (!sourceGiven && !options.replayPath.empty()) options.source = CommandLineOptions::Source::kReplay;
  if (options.moreApps) {
    // The catalogue runs on its own; --json, --log, --resources and
    // --duration (its time-out) go with it.
    if (sourceGiven || !options.replayPath.empty() || !options.graphPngPath.empty() ||
        options.ratingStatus || options.ratingAnswer || options.resetSettings ||
        !options.settings.empty() || !options.calibrateAt.empty()) {
      parsed.error = "--more-apps runs on its own, without an input, settings or rating options";
    }
    // Returns with or without an error, so none of the rating, screenshot or source checks below
    // apply to the catalogue.
    return parsed;
  }
  // A reset with no headless run, rating action, source or graph becomes a settings-only run;
  // --set values may still come with it and run() stores them after the reset.
  if (options.resetSettings && !options.headless && !options.ratingStatus &&
      options.source == CommandLineOptions::Source::kNone && options.graphPngPath.empty() &&
      !options.ratingAnswer) {
    options.settingsOnly = true;  // nothing to run: reset and store, then stop
    return parsed;
  }
  if (options.ratingStatus) {
    // The status is read from the stored settings; it needs no run.
    if (options.source != CommandLineOptions::Source::kNone || !options.graphPngPath.empty() ||
        options.ratingAnswer) {
      parsed.error = "--rating-status runs on its own, without an input, --graph-png or --rating-answer";
    }
    // Returns before the source checks, so the status needs neither --replay nor --source.
    return parsed;
  }
  // --at and --size count as given when --at has a value or the size differs from the 360x720
  // default; e.g. "--size 100x100" without --screenshot is rejected here.
  bool screenshot = !options.screenshotPath.empty();
  if ((options.screenshotAt || options.screenshotWidth != 360 || options.screenshotHeight != 720) &&
      !screenshot) {
    parsed.error = "--at and --size go with --screenshot";
  } else if (screenshot && options.headless) {
    parsed.error = "--screenshot renders the window; it cannot be used with --headless";
  } else if (screenshot && options.screenshotAt &&
             options.source != CommandLineOptions::Source::kReplay) {
    // --at replays the trace up to a time, so it needs the replay source, either named or implied
    // by --replay.
    parsed.error = "--at needs --replay FILE";
  } else if (!options.headless) {
    // The window: the trace, or the machine's magnetometer when none is given.
    if (options.source == CommandLineOptions::Source::kReplay && options.replayPath.empty()) {
      parsed.error = "--source replay needs --replay FILE";
    } else if (options.source == CommandLineOptions::Source::kIio && !options.replayPath.empty()) {
      parsed.error = "--replay and --source iio cannot be used together";
    }
  } else if (options.source == CommandLineOptions::Source::kNone) {
    parsed.error = "nothing to read: give --replay FILE or --source iio";
  } else if (options.source == CommandLineOptions::Source::kReplay && options.replayPath.empty()) {
    parsed.error = "--source replay needs --replay FILE";
  } else if (options.source == CommandLineOptions::Source::kIio && !options.replayPath.empty()) {
    parsed.error = "--replay and --source iio cannot be used together";
  } else if (options.source != CommandLineOptions::Source::kIio && !options.iioRoot.empty()) {
    parsed.error = "--iio-root goes with --source iio";
  }
  return parsed;
}

// The help text printed for --help, including the exit statuses that run() returns.
std::string CommandLine::usage() {
  return R"(Usage: humvolt --headless --replay FILE [options]
       humvolt --headless --source iio [options]
       humvolt [--replay FILE] [--set KEY=VALUE ...]
       humvolt --screenshot SCREEN OUT.png [--replay FILE --at T] [--size WxH]

Without --headless Humvolt opens its window: the detector, reading the
machine's magnetometer (Linux IIO), or the trace given with --replay, at the
trace's own pace. Without a magnetometer the window says "No Compass!" and
offers to replay a trace file.

  --screenshot SCREEN OUT.png
                      render one screen (detector, graph, setup,
                      preferences or more-apps) with the window's widgets to
                      a PNG of exactly --size pixels (default 360x720), after
                      replaying the trace up to --at T seconds (default: the
                      whole trace); more-apps waits up to 5 s for the
                      catalogue (BK_SERVER, default a local bkserver)

Runs the Humvolt magnetic-field detector without a screen and prints one line
per heading update: the time, the raw field x/y/z in microtesla, the reading
in milligauss, the alarm, the mode, the lamp image set on that update, the
read-out text, the needle's target angle and the sound events.

Input:
  --replay FILE       replay a recorded trace: lines "t,x,y,z" (seconds,
                      microtesla); "#" starts a comment line
  --realtime          replay at the trace's own pace (default: as fast as
                      possible, on the trace's clock)
  --source iio        read the machine's magnetometer (Linux IIO) until
                      interrupted or --duration has passed
  --iio-root DIR      where to look for IIO devices (default /sys/bus/iio/devices)

Driving the detector:
  --calibrate-at T    press calibrate just before the first update at or after
                      T seconds; repeatable
  --set KEY=VALUE     store VALUE as text under KEY in the settings before
                      launch, as a settings pane would; repeatable and kept for
                      later runs. Keys: emfOn (YES/NO: show the mG read-out),
                      themeNo (0 needle, 1 bulb, 2 button), slidervalue
                      (sensitivity, 0 to 20), gsoundORvibrate (YES: beep, NO:
                      vibrate), selectedsound (0 to 22), FromBaseLine (YES/NO),
                      savedEmail, switchState (YES/NO) and the rating prompt's
                      kRatingPrompt... keys; an unknown key is an error
  --reset-settings    remove every stored setting first (before any --set);
                      on its own it only does that
  --duration S        stop once the clock reaches S seconds
  --graph-png OUT.png open the field graph screen from the detector for the
                      run and write it to OUT.png at the end: the last 150
                      field strengths (red), the grid and the x/y/z read-outs
  --rating-answer A   after the run, answer the rating alert with A: no, rate
                      or later, and show what that stored and opened (URLs
                      are recorded, not handed to the desktop)

More apps:
  humvolt --more-apps [--json] [--more-apps-open N] [--duration S]
                      fetch the catalogue of the maker's other apps from the
                      backend (BK_SERVER, BK_APPLICATION_ID, BK_CLIENT_KEY;
                      the built-in backend otherwise) and print one line per
                      card once its images have downloaded: number, name,
                      store URL, icon and screenshot files in the download
                      cache ("-" when a download failed); with --json an
                      object with name, appUrl, icon, screenshot (null when
                      failed). With the server down the last fetched list
                      shows. --more-apps-open N then selects card N: its URL
                      is printed, not opened. --duration is the overall
                      time-out (default 30 s)

Rating prompt:
  humvolt --rating-status [--set KEY=VALUE ...]
                      print the rating prompt's seven stored values, each
                      condition of its test with pass or fail, the device's
                      multitasking answer, the network check, and why the
                      prompt would or would not be shown now

Output:
  --json              one JSON object per line with the keys t, x, y, z,
                      magnitude, alarm, mode, image, readout, needle, beep,
                      vibrate
  --log               also show the detector's per-update diagnostic log lines
                      on standard error
  --resources DIR     the images and sounds (default $HUMVOLT_RESOURCES, else
                      the resources/ directory of the source tree)
  --help              show this text

Settings live in $HUMVOLT_HOME/config/defaults.json when HUMVOLT_HOME is set,
else in $XDG_CONFIG_HOME/humvolt/defaults.json (~/.config/humvolt); the
backend client's files go to the matching data and cache directories.

Exit status: 0 when the input was read to its end, 1 when the input or the
machine cannot be used, 2 for a bad command line.
)";
}

int CommandLine::run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     const std::string& defaultResourcesDir) {
  // A bad command line prints only on err and returns kExitUsage before any setting is touched.
  Parsed parsed = parse(args);
  if (!parsed.error.empty()) {
    err << "humvolt: " << parsed.error << " (see humvolt --help)\n";
    return kExitUsage;
  }
  if (parsed.options.help) {
    // errno is cleared before the usage write, so FinishOutput can report why that write failed.
    errno = 0;
    out << usage();
    return FinishOutput(out, err, kExitOk);
  }
  // Settings are written here only for a settings-only run or a rating-status run with a reset;
  // the rating case passes an empty list, so only the reset is applied here.
  if (parsed.options.settingsOnly ||
      (parsed.options.ratingStatus && parsed.options.resetSettings)) {
    // The rating status stores its --set values itself, after the reset.
    FileUserDefaults defaults(SettingsFilePath());
    // reset is always true here, since both cases that reach this point require --reset-settings.
    std::string error = StoreSettingOptions(
        defaults, true, parsed.options.settingsOnly ? parsed.options.settings : SettingOptions{});
    if (!error.empty()) {
      err << "humvolt: " << error << "\n";
      return kExitBadInput;
    }
    // A settings-only run ends here with exit 0; its note goes to err, so `out` stays empty.
    if (parsed.options.settingsOnly) {
      err << "humvolt: settings in " << defaults.path() << " reset\n";
      return kExitOk;
    }
  }
  // The resources directory is --resources, else a non-empty $HUMVOLT_RESOURCES, else the caller's
  // default; an empty variable counts as unset.
  std::string resources = parsed.options.resourcesDir;
  if (resources.empty()) {
    const char* fromEnvironment = std::getenv("HUMVOLT_RESOURCES");
    resources = fromEnvironment && *fromEnvironment ? fromEnvironment : defaultResourcesDir;
  }
  if (parsed.options.ratingStatus) {
    return FinishOutput(out, err, PrintRatingStatus(parsed.options.settings, resources, out, err));
  }
  if (parsed.options.moreApps) {
    MoreAppsRunOptions moreApps;
    moreApps.json = parsed.options.json;
    moreApps.log = parsed.options.log;
    moreApps.openCard = parsed.options.moreAppsOpen;
    // Without --duration the catalogue keeps the time-out that MoreAppsRunOptions starts with.
    if (parsed.options.duration) moreApps.timeoutSeconds = *parsed.options.duration;
    moreApps.resourcesDir = resources;
    return FinishOutput(out, err, RunMoreApps(moreApps, out, err));
  }
  if (!parsed.options.headless) {
    // A windowed run with no registered front end is a command-line error (exit 2), not an input
    // error.
    if (!RegisteredFrontEnd()) {
      err << "humvolt: this build has no screen; run it with --headless (see humvolt --help)\n";
      return kExitUsage;
    }
    return FinishOutput(out, err, RegisteredFrontEnd()(parsed.options, resources, out, err));
  }
  // Every remaining case is headless and has passed parse()'s source checks.
  HeadlessRun headless(parsed.options, resources, out, err);
  return FinishOutput(out, err, headless.run());
}

}  // namespace humvolt
