#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace humvolt {

// What the command line of the humvolt program asks for.
struct CommandLineOptions {
  enum class Source { kNone, kReplay, kIio };

  bool help = false;
  bool headless = false;
  Source source = Source::kNone;
  std::string replayPath;  // with Source::kReplay
  std::string iioRoot;     // with Source::kIio; empty: the kernel's sysfs
  bool realtime = false;
  bool json = false;
  bool log = false;
  std::vector<double> calibrateAt;                            // seconds, as given
  std::vector<std::pair<std::string, std::string>> settings;  // --set KEY=VALUE, in order
  // --reset-settings: remove every stored setting before the --set ones;
  // settingsOnly when there is nothing else to run.
  bool resetSettings = false;
  bool settingsOnly = false;
  std::string resourcesDir;                                 // empty: the default
  std::optional<double> duration;                           // seconds
  std::string graphPngPath;        // --graph-png: write the field graph there after the run
  bool ratingStatus = false;       // --rating-status: print the rating prompt's state
  std::optional<int> ratingAnswer;  // --rating-answer: the rating alert's button to press
  // --screenshot SCREEN OUT.png: render one screen of the window to a PNG.
  std::string screenshotScreen;  // "detector", "graph", "setup" or "preferences"
  std::string screenshotPath;
  std::optional<double> screenshotAt;  // --at: seconds of the trace replayed first
  int screenshotWidth = 360;           // --size WxH (a phone held upright by default)
  int screenshotHeight = 720;
  // --more-apps: show the catalogue of the maker's other apps;
  // --more-apps-open N: then select card N (counted from 1).
  bool moreApps = false;
  std::optional<long> moreAppsOpen;
};

// The humvolt program's command line: parsing, the help text, and the
// program itself (run), so tests can call it in-process.
//
// Not thread-safe: run() installs the process's platform for its duration.
class CommandLine {
 public:
  struct Parsed {
    CommandLineOptions options;
    std::string error;  // empty when the arguments are usable
  };

  // `args` without the program name. Options take their value as the next
  // argument or after "=" (--replay=FILE).
  static Parsed parse(const std::vector<std::string>& args);

  static std::string usage();

  // What runs the program with a window (without --headless, and
  // --screenshot). A build with a front end registers one before run();
  // without one the program runs headless only.
  using FrontEnd =
      std::function<int(const CommandLineOptions& options, const std::string& resourcesDir,
                        std::ostream& out, std::ostream& err)>;
  static void setFrontEnd(FrontEnd frontEnd);

  // Runs the program: prints the update lines on `out`, errors and alerts on
  // `err`, and returns the exit status (0 done, 1 unusable input or output,
  // 2 bad command line); output that cannot be written is an error.
  // `defaultResourcesDir` is the bundle used when neither --resources nor
  // $HUMVOLT_RESOURCES names one.
  static int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const std::string& defaultResourcesDir);

  static constexpr int kExitOk = 0;
  static constexpr int kExitBadInput = 1;
  static constexpr int kExitUsage = 2;
};

// "humvolt: cannot write the output", with the errno text when `error` is one.
std::string CannotWriteOutputMessage(int error);

}  // namespace humvolt
