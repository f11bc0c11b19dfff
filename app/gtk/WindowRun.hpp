#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "app/CommandLine.hpp"
#include "app/detector/AppDelegate.hpp"

namespace humvolt {

class GlibMainQueue;
class GtkAlertPresenter;
class HeadingSource;
class MainWindow;
class Window;

// One run of the program with its window: the desktop's platform on the
// GLib main loop (sound through GStreamer, vibration through force feedback,
// alerts as cards in the window), the launch sequence, and the window until
// the user closes it. The headings come from --replay (at the trace's own
// pace) or the machine's magnetometer; without one the "No Compass!" card
// offers to replay a trace file, which then restarts the detector on it.
//
// Main thread only; run() once.
class WindowRun {
 public:
  WindowRun(CommandLineOptions options, std::string resourcesDir, std::ostream& err);
  ~WindowRun();
  WindowRun(const WindowRun&) = delete;
  WindowRun& operator=(const WindowRun&) = delete;

  // Returns the exit status (CommandLine::kExit...).
  int run();

 private:
  bool activate();
  std::shared_ptr<HeadingSource> replaySource(const std::string& path, std::string& error);
  void offerReplay();
  void replay(const std::string& path);

  const CommandLineOptions options_;
  const std::string resourcesDir_;
  std::ostream& err_;
  int exitStatus_ = 0;

  std::shared_ptr<GlibMainQueue> queue_;
  std::shared_ptr<GtkAlertPresenter> alerts_;
  AppDelegate delegate_;
  std::shared_ptr<Window> window_;
  std::unique_ptr<MainWindow> mainWindow_;
};

}  // namespace humvolt
