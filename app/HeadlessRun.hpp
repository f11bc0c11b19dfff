#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/CommandLine.hpp"
#include "app/UpdateReport.hpp"
#include "app/detector/AppDelegate.hpp"
#include "platform/Log.hpp"
#include "platform/services/Heading.hpp"
#include "platform/services/LocationManager.hpp"
#include "platform/ui/Window.hpp"

namespace humvolt {

class FieldGraphViewController;
class RecordingAlertPresenter;
class RecordingUrlOpener;
class TrackingThreadStarter;
class RecordingAudioService;
class ReplayHeadingSource;
class TraceStream;
class RunLoop;
class ViewController;

// One run of the headless program: it installs the Linux platform (settings
// in a file, the trace or the IIO magnetometer, the camera LED) with audio and
// alerts that only record, stores the --set values (after --reset-settings),
// runs the launch sequence with the detector on screen, and drives the main
// queue until the input ends. Around every heading update it presses
// calibrate when a --calibrate-at time has come, and afterwards prints what
// the detector did.
//
// A replay runs on a virtual clock that is the trace's clock, so timers fire
// at trace times and every run of the same input prints the same lines;
// --realtime and the live sensor run on the real clock.
//
// The run's platform stays installed after run() returns, so that threads
// the launch started keep a platform. Main thread only; the log sink it
// installs for the run may be called from any thread (err_ is guarded by
// errLock_).
class HeadlessRun {
 public:
  HeadlessRun(CommandLineOptions options, std::string resourcesDir, std::ostream& out,
              std::ostream& err);
  ~HeadlessRun();
  HeadlessRun(const HeadlessRun&) = delete;
  HeadlessRun& operator=(const HeadlessRun&) = delete;

  // Returns the exit status (CommandLine::kExit...). Call once.
  int run();

 private:
  class HeadingHook;

  int runInstalled();
  bool storeSettings();
  void beforeUpdate(const Heading& heading);
  void afterUpdate(const Heading& heading);
  void onSourceError(int errorCode);
  void reportNewAlerts();
  void writeError(const std::string& line);
  bool live() const;

  const CommandLineOptions options_;
  const std::string resourcesDir_;
  std::ostream& out_;
  std::mutex errLock_;
  std::ostream& err_;  // guarded by errLock_

  std::shared_ptr<RunLoop> loop_;
  std::shared_ptr<ReplayHeadingSource> replay_;
  std::shared_ptr<RecordingAudioService> audio_;
  std::shared_ptr<RecordingAlertPresenter> alerts_;
  std::shared_ptr<TraceStream> trace_;  // with a replay
  size_t alertsReported_ = 0;

  std::unique_ptr<HeadingHook> beforeHook_;
  std::unique_ptr<HeadingHook> afterHook_;
  std::unique_ptr<LocationManager> beforeManager_;
  std::unique_ptr<LocationManager> afterManager_;
  AppDelegate delegate_;
  std::shared_ptr<Window> window_;
  std::shared_ptr<ViewController> detector_;
  std::shared_ptr<FieldGraphViewController> graph_;       // with --graph-png
  std::shared_ptr<RecordingUrlOpener> ratingOpener_;      // with --rating-answer
  std::shared_ptr<TrackingThreadStarter> ratingThreads_;  // with --rating-answer

  // Per update.
  size_t nextCalibration_ = 0;  // index into calibrateAt_
  std::vector<double> calibrateAt_;
  double updateTime_ = 0;
  unsigned long imagesBefore_ = 0;
  unsigned long animationsBefore_ = 0;

  int exitStatus_ = 0;
  LogSink previousSink_;
};

}  // namespace humvolt
