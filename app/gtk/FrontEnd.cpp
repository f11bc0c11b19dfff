/*
 * Runs the windowed front end. It checks the resources directory and installs a log sink that
 * drops "===" diagnostic lines unless --log was given. It then runs either the screenshot or the
 * GTK window, and restores the previous sink before returning the exit status.
 */
#include "app/gtk/FrontEnd.hpp"

#include <filesystem>
#include <ostream>

#include "app/gtk/ScreenshotRun.hpp"
#include "app/gtk/WindowRun.hpp"
#include "platform/Log.hpp"
#include "platform/gtk/GtkToolkit.hpp"

namespace humvolt {

int RunWithWindow(const CommandLineOptions& options, const std::string& resourcesDir,
                  std::ostream& out, std::ostream& err) {
  std::error_code error;
  // The error_code overload returns false instead of throwing, so a missing or unreadable path is
  // reported as bad input.
  if (!std::filesystem::is_directory(resourcesDir, error)) {
    err << "humvolt: resources directory " << resourcesDir << " does not exist\n";
    return CommandLine::kExitBadInput;
  }
  // The detector's diagnostic lines ("name===value", several per update)
  // are shown only with --log; every other log line goes to standard error.
  bool showDiagnostics = options.log;
  LogSink previous = SetLogSink([&err, showDiagnostics](std::string_view line) {
    if (!showDiagnostics && line.find("===") != std::string_view::npos) return;
    err << line << '\n';
  });
  int status;
  if (!options.screenshotPath.empty()) {
    status = RunScreenshot(options, resourcesDir, err);
  } else if (std::string whyNot; !InitializeGtkToolkit(&whyNot)) {
    err << "humvolt: the window " << whyNot << "; without a screen, run with --headless\n";
    status = CommandLine::kExitBadInput;
  } else {
    WindowRun run(options, resourcesDir, err);
    status = run.run();
  }
  // Restoring the sink here keeps the lambda, which holds a reference to err, from outliving this
  // call.
  SetLogSink(std::move(previous));
  return status;
}

}  // namespace humvolt
