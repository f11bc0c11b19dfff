#include "app/HeadlessRun.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <ostream>

#include "app/DesktopPlatform.hpp"
#include "app/detector/ApplicationMain.hpp"
#include "app/detector/ViewController.hpp"
#include "app/graph/FieldGraphPng.hpp"
#include "app/graph/FieldGraphViewController.hpp"
#include "app/rating/RatingCommands.hpp"
#include "backend/internal/BKCommandCache.hpp"
#include "platform/Platform.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/headless/RecordingAlertPresenter.hpp"
#include "platform/headless/RecordingAudioService.hpp"
#include "platform/headless/RecordingUrlOpener.hpp"
#include "platform/headless/TrackingThreadStarter.hpp"
#include "platform/linux/IioHeadingSource.hpp"
#include "platform/linux/ReplayHeadingSource.hpp"
#include "platform/linux/TraceStream.hpp"
#include "platform/services/AudioService.hpp"

namespace humvolt {
namespace {

// How often a run on the real clock looks for an interrupt.
constexpr double kInterruptPollSeconds = 0.1;

volatile sig_atomic_t gInterrupted = 0;

void OnInterrupt(int) { gInterrupted = 1; }

// Ctrl-C and SIGTERM end a live run like reaching its end, while installed.
class InterruptCatcher {
 public:
  InterruptCatcher() {
    gInterrupted = 0;
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
  }
  ~InterruptCatcher() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
  }
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

 private:
  struct sigaction previousInt_ = {};
  struct sigaction previousTerm_ = {};
};

// The loop owns its timers, so they hold it weakly.
void PollForInterrupt(const std::shared_ptr<RunLoop>& loop) {
  std::weak_ptr<RunLoop> weakLoop = loop;
  loop->postAfter(kInterruptPollSeconds, [weakLoop] {
    std::shared_ptr<RunLoop> loop = weakLoop.lock();
    if (!loop) return;
    if (gInterrupted) {
      loop->stop();
    } else {
      PollForInterrupt(loop);
    }
  });
}

std::string FormatSeconds(double seconds) { return StringPrintf("%g", seconds); }

}  // namespace

// Hands a manager's updates and errors to the run.
class HeadlessRun::HeadingHook final : public LocationManagerDelegate {
 public:
  using OnHeading = void (HeadlessRun::*)(const Heading&);
  HeadingHook(HeadlessRun& run, OnHeading onHeading) : run_(run), onHeading_(onHeading) {}

  void locationManagerDidUpdateHeading(LocationManager&, const Heading& heading) override {
    (run_.*onHeading_)(heading);
  }
  void locationManagerDidFailWithError(LocationManager&, int errorCode) override {
    if (onHeading_ == &HeadlessRun::afterUpdate) run_.onSourceError(errorCode);
  }

 private:
  HeadlessRun& run_;
  OnHeading onHeading_;
};

HeadlessRun::HeadlessRun(CommandLineOptions options, std::string resourcesDir, std::ostream& out,
                         std::ostream& err)
    : options_(std::move(options)), resourcesDir_(std::move(resourcesDir)), out_(out), err_(err) {}

HeadlessRun::~HeadlessRun() = default;

bool HeadlessRun::live() const {
  return options_.realtime || options_.source == CommandLineOptions::Source::kIio;
}

void HeadlessRun::writeError(const std::string& line) {
  std::lock_guard<std::mutex> hold(errLock_);
  err_ << line << '\n';
  err_.flush();
}

int HeadlessRun::run() {
  // The detector's diagnostic lines ("name===value", several per update) are
  // shown only with --log; every other log line goes to standard error.
  bool showDiagnostics = options_.log;
  previousSink_ = SetLogSink([this, showDiagnostics](std::string_view line) {
    if (!showDiagnostics && line.find("===") != std::string_view::npos) return;
    std::lock_guard<std::mutex> hold(errLock_);
    err_ << line << '\n';
  });
  int status = runInstalled();
  // The app-opened event was handed to the command queue's own thread; it
  // is on disk before the program exits.
  if (auto commands = BKCommandCache::existingDefaultInstance()) commands->waitForPendingWrites();
  out_.flush();
  SetLogSink(std::move(previousSink_));
  return status;
}

int HeadlessRun::runInstalled() {
  std::error_code error;
  if (!std::filesystem::is_directory(resourcesDir_, error)) {
    writeError("humvolt: resources directory " + resourcesDir_ + " does not exist");
    return CommandLine::kExitBadInput;
  }

  bool replay = options_.source == CommandLineOptions::Source::kReplay;
  if (replay) {
    // Read as it is replayed: a trace of any size runs in the same memory.
    trace_ = std::make_shared<TraceStream>(options_.replayPath);
    if (!trace_->ok()) {
      writeError("humvolt: " + trace_->error());
      return CommandLine::kExitBadInput;
    }
  }

  loop_ = std::make_shared<RunLoop>(replay && !options_.realtime ? RunLoop::Clock::kVirtual
                                                                 : RunLoop::Clock::kReal);
  std::shared_ptr<HeadingSource> headings;
  if (replay) {
    replay_ = std::make_shared<ReplayHeadingSource>([trace = trace_] { return trace->next(); },
                                                    loop_, options_.replayPath);
    replay_->setOnFinished([this] { loop_->stop(); });
    // At the trace's pace from its first sample on, whatever time it starts at.
    replay_->setStartsAtFirstSample(options_.realtime);
    headings = replay_;
  } else {
    headings = std::make_shared<IioHeadingSource>(
        loop_, options_.iioRoot.empty() ? IioHeadingSource::kDefaultSysfsRoot : options_.iioRoot);
  }
  audio_ = std::make_shared<RecordingAudioService>();
  alerts_ = std::make_shared<RecordingAlertPresenter>();

  Platform platform = DesktopPlatform(loop_, headings, audio_, alerts_, resourcesDir_);
  if (options_.ratingAnswer) {
    // The answer's URL is shown rather than opened, and the rating prompt's
    // counting thread can be waited for.
    platform.urlOpener = ratingOpener_ = std::make_shared<RecordingUrlOpener>();
    platform.threads = ratingThreads_ = std::make_shared<TrackingThreadStarter>();
  }
  Platform::install(platform);

  if (std::string error = StoreDesktopSettings(platform, options_); !error.empty()) {
    writeError("humvolt: " + error);
    return CommandLine::kExitBadInput;
  }

  calibrateAt_ = options_.calibrateAt;
  std::sort(calibrateAt_.begin(), calibrateAt_.end());

  if (options_.duration) {
    // Posted before the input starts, so that it also comes first when an
    // update falls on the same time: updates at the duration are not run.
    std::weak_ptr<RunLoop> weakLoop = loop_;
    loop_->postAfter(*options_.duration - loop_->now(), [weakLoop] {
      if (std::shared_ptr<RunLoop> loop = weakLoop.lock()) loop->stop();
    });
  }

  // The run watches each update from both sides of the detector: the source
  // hands every update to its managers in subscription order, so a manager
  // subscribed before the launch sees it first and one subscribed after it
  // sees it last.
  beforeHook_ = std::make_unique<HeadingHook>(*this, &HeadlessRun::beforeUpdate);
  afterHook_ = std::make_unique<HeadingHook>(*this, &HeadlessRun::afterUpdate);
  beforeManager_ = std::make_unique<LocationManager>(headings);
  beforeManager_->setDelegate(beforeHook_.get());
  beforeManager_->startUpdatingHeading();

  // A headless run queues the app-opened event on disk and leaves sending it
  // to a run with the network (bkctl queue send): the queue's sending thread
  // stays paused, so a replay never talks to a server.
  BKCommandCache::holdDefaultInstance();

  window_ = std::make_shared<Window>();
  ApplicationMain(window_, delegate_);
  detector_ = std::dynamic_pointer_cast<ViewController>(window_->rootViewController());
  if (detector_ && !options_.graphPngPath.empty()) {
    detector_->graphButton();  // the graph screen runs over the detector for the whole run
    graph_ =
        std::dynamic_pointer_cast<FieldGraphViewController>(detector_->presentedViewController());
    if (!graph_) {
      writeError("humvolt: the field graph screen could not be opened");
      exitStatus_ = CommandLine::kExitBadInput;
    }
  }
  reportNewAlerts();

  if (!detector_ || !detector_->locationManager()) {
    if (!replay) {
      writeError("humvolt: no magnetometer found under " +
                 (options_.iioRoot.empty() ? std::string(IioHeadingSource::kDefaultSysfsRoot)
                                           : options_.iioRoot));
    }
    exitStatus_ = CommandLine::kExitBadInput;
  } else {
    afterManager_ = std::make_unique<LocationManager>(headings);
    afterManager_->setDelegate(afterHook_.get());
    afterManager_->startUpdatingHeading();

    std::unique_ptr<InterruptCatcher> interrupts;
    if (live()) {
      interrupts = std::make_unique<InterruptCatcher>();
      PollForInterrupt(loop_);
    }
    loop_->run();
    reportNewAlerts();
    if (trace_ && !trace_->ok()) {
      // The lines before the error have been printed; the rest of the trace is lost.
      writeError("humvolt: " + trace_->error());
      exitStatus_ = CommandLine::kExitBadInput;
    }
    if (graph_) {
      std::string error = WriteFieldGraphPng(*graph_, options_.graphPngPath);
      if (error.empty()) {
        writeError("humvolt: field graph written to " + options_.graphPngPath);
      } else {
        writeError("humvolt: " + error);
        exitStatus_ = CommandLine::kExitBadInput;
      }
    }
    if (options_.ratingAnswer) {
      constexpr double kRatingThreadBoundSeconds = 10;
      if (!ratingThreads_->waitUntilIdle(kRatingThreadBoundSeconds)) {
        writeError("humvolt: the rating prompt's count did not finish");
      }
      loop_->runUntilIdle();  // the alert it may have posted
      reportNewAlerts();
      std::string answer = AnswerRatingAlert(*alerts_, *ratingOpener_, *options_.ratingAnswer);
      std::lock_guard<std::mutex> hold(errLock_);
      err_ << answer;
      err_.flush();
    }

    if (exitStatus_ == CommandLine::kExitOk && replay && !options_.duration) {
      for (size_t i = nextCalibration_; i < calibrateAt_.size(); ++i) {
        writeError("humvolt: --calibrate-at " + FormatSeconds(calibrateAt_[i]) +
                   ": the trace has no update at or after that time");
      }
    }
  }

  // Nothing of this run may be called once it is gone.
  if (replay_) replay_->setOnFinished(nullptr);
  afterManager_.reset();
  beforeManager_.reset();
  graph_.reset();
  detector_.reset();
  window_.reset();
  return exitStatus_;
}

void HeadlessRun::beforeUpdate(const Heading& heading) {
  // A replayed update's time is the trace's own, exactly as written.
  updateTime_ = replay_ ? replay_->lastSampleTime() : heading.timestamp;
  if (!detector_) return;
  while (nextCalibration_ < calibrateAt_.size() && calibrateAt_[nextCalibration_] <= updateTime_) {
    detector_->calibrateButton();
    ++nextCalibration_;
  }
  audio_->clearEvents();
  imagesBefore_ = detector_->BulbImage()->setImageCount();
  animationsBefore_ = detector_->compassImage()->animationCount();
}

void HeadlessRun::afterUpdate(const Heading& heading) {
  UpdateReport report;
  report.t = updateTime_;
  report.x = heading.x;
  report.y = heading.y;
  report.z = heading.z;
  report.magnitude = detector_->magnitude();
  report.alarm = detector_->alarmDecision();
  report.baselineMode = detector_->BaseLineControl();
  const ImageView& lamp = *detector_->BulbImage();
  if (lamp.setImageCount() != imagesBefore_ && lamp.image()) report.image = lamp.image()->name;
  report.readout = detector_->measureLabel()->text();
  const ImageView& needle = *detector_->compassImage();
  if (needle.animationCount() != animationsBefore_ && needle.lastAnimation()) {
    report.needle = static_cast<float>(needle.lastAnimation()->to);
  }
  bool started = false;
  bool stopped = false;
  for (const RecordingAudioService::Event& event : audio_->events()) {
    switch (event.kind) {
      case RecordingAudioService::Event::Kind::kPlayerPlay:
        started = true;
        break;
      case RecordingAudioService::Event::Kind::kPlayerStop:
        stopped = true;
        break;
      case RecordingAudioService::Event::Kind::kSystemSound:
        if (event.id == kSystemSoundVibrate) report.vibrate = true;
        break;
    }
  }
  audio_->clearEvents();
  report.beep = started ? UpdateReport::Beep::kStart
                        : (stopped ? UpdateReport::Beep::kStop : UpdateReport::Beep::kNone);

  errno = 0;  // so that a failed write below leaves its own
  out_ << (options_.json ? report.toJson() : report.toText()) << '\n';
  if (live()) out_.flush();
  if (!out_) {
    // Every line from here on would be lost too.
    writeError(CannotWriteOutputMessage(errno));
    exitStatus_ = CommandLine::kExitBadInput;
    loop_->stop();
    return;
  }
  reportNewAlerts();
}

void HeadlessRun::onSourceError(int errorCode) {
  if (errorCode != kLocationErrorDenied) return;
  writeError("humvolt: access to the magnetometer was denied");
  exitStatus_ = CommandLine::kExitBadInput;
  loop_->stop();
}

void HeadlessRun::reportNewAlerts() {
  const std::vector<Alert>& shown = alerts_->shown();
  for (; alertsReported_ < shown.size(); ++alertsReported_) {
    const Alert& alert = shown[alertsReported_];
    writeError("humvolt: alert \"" + alert.title + "\": " + alert.message);
  }
  // Nobody answers a headless alert; its buttons stay unpressed.
}

}  // namespace humvolt
