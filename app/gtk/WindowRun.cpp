/*
 * Runs the interactive program. The first activation of a Gtk::Application builds the platform on
 * a GlibMainQueue, launches the app into a model window, and shows a MainWindow for it. Any job
 * the queue runs is followed by a refresh of every page. Without a magnetometer, the alert
 * presenter offers a file chooser, and a chosen trace replaces the platform's heading source under
 * a new detector screen. After the application loop returns, run() drops the hook, the main window
 * and the model window in that order, and folds GTK's status into the exit status.
 */
#include "app/gtk/WindowRun.hpp"

#include <gtkmm/application.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/window.h>

#include <ostream>

#include "app/DesktopPlatform.hpp"
#include "app/detector/ApplicationMain.hpp"
#include "app/gtk/FrontEnd.hpp"
#include "app/gtk/MainWindow.hpp"
#include "platform/gtk/GlibMainQueue.hpp"
#include "platform/gtk/GstAudioService.hpp"
#include "platform/gtk/GtkAlertPresenter.hpp"
#include "platform/gtk/GtkToolkit.hpp"
#include "platform/linux/ForceFeedbackVibrator.hpp"
#include "platform/linux/IioHeadingSource.hpp"
#include "platform/linux/ReplayHeadingSource.hpp"
#include "platform/linux/TraceStream.hpp"
#include "platform/ui/Storyboard.hpp"
#include "platform/ui/Window.hpp"

namespace humvolt {

WindowRun::WindowRun(CommandLineOptions options, std::string resourcesDir, std::ostream& err)
    : options_(std::move(options)), resourcesDir_(std::move(resourcesDir)), err_(err) {}

WindowRun::~WindowRun() = default;

int WindowRun::run() {
  auto application =
      Gtk::Application::create("org.humvolt.Humvolt", Gio::Application::Flags::NON_UNIQUE);
  // Extras are set up at the application's startup, which comes before any activation builds
  // widgets.
  application->signal_startup().connect([] { InitializeGtkExtras(); });
  bool started = false;
  application->signal_activate().connect([&] {
    // A later activation only raises the existing window. Because started stays set, a failed
    // first activation is not retried either.
    if (started) {
      if (mainWindow_) mainWindow_->gtkWindow().present();
      return;
    }
    started = true;
    // On failure, activate has already set exitStatus_ and no window is shown.
    if (!activate()) return;
    mainWindow_->gtkWindow().set_application(application);
    mainWindow_->gtkWindow().present();
  });
  // GTK parses no arguments of ours.
  char name[] = "humvolt";
  // Only the program name is passed, so the real command line, already parsed into options_, never
  // reaches GTK.
  char* argv[] = {name, nullptr};
  int status = application->run(1, argv);
  // The after-jobs hook captures this and reads mainWindow_, so it is removed before the main
  // window goes.
  if (queue_) queue_->setAfterJobs(nullptr);
  mainWindow_.reset();
  window_.reset();
  // A failure already recorded wins. Otherwise a nonzero status from GTK becomes kExitBadInput.
  if (exitStatus_ == 0 && status != 0) exitStatus_ = CommandLine::kExitBadInput;
  return exitStatus_;
}

std::shared_ptr<HeadingSource> WindowRun::replaySource(const std::string& path,
                                                       std::string& error) {
  // Read as it is replayed: a trace of any size runs in the same memory.
  auto trace = std::make_shared<TraceStream>(path);
  if (!trace->ok()) {
    error = trace->error();
    return nullptr;
  }
  // The trace's clock starts now, whenever it is chosen.
  double start = queue_->now();
  return std::make_shared<ReplayHeadingSource>(
      [trace, start]() -> std::optional<Heading> {
        std::optional<Heading> sample = trace->next();
        if (sample) sample->timestamp += start;
        return sample;
      },
      queue_, path);
}

bool WindowRun::activate() {
  // The queue and presenter are created on the first activation, once GTK is running, rather than
  // in the constructor.
  queue_ = std::make_shared<GlibMainQueue>();
  alerts_ = std::make_shared<GtkAlertPresenter>();

  std::shared_ptr<HeadingSource> headings;
  if (options_.source == CommandLineOptions::Source::kReplay) {
    std::string error;
    headings = replaySource(options_.replayPath, error);
    if (!headings) {
      err_ << "humvolt: " << error << '\n';
      exitStatus_ = CommandLine::kExitBadInput;
      return false;
    }
  } else {
    headings = std::make_shared<IioHeadingSource>(
        queue_, options_.iioRoot.empty() ? IioHeadingSource::kDefaultSysfsRoot : options_.iioRoot);
    // The offer's callback reads mainWindow_ only when the user picks it, which happens after the
    // window is shown.
    if (!headings->headingAvailable()) offerReplay();
  }
  auto vibrator = std::make_shared<ForceFeedbackVibrator>();
  // Vibration reaches the audio service as a callback, so the service's vibrations go to the
  // force-feedback device.
  auto audio = std::make_shared<GstAudioService>([vibrator] { vibrator->vibrate(); });
  Platform platform = DesktopPlatform(queue_, headings, audio, alerts_, resourcesDir_);
  Platform::install(platform);

  if (std::string error = StoreDesktopSettings(platform, options_); !error.empty()) {
    err_ << "humvolt: " << error << "\n";
    exitStatus_ = CommandLine::kExitBadInput;
    return false;
  }

  window_ = std::make_shared<Window>();
  ApplicationMain(window_, delegate_);
  try {
    // Any exception while building the window is reported and ends the run like bad input.
    mainWindow_ = std::make_unique<MainWindow>(window_, *alerts_, *platform.mainBundle);
  } catch (const std::exception& error) {
    err_ << "humvolt: " << error.what() << '\n';
    exitStatus_ = CommandLine::kExitBadInput;
    return false;
  }
  // Every job run on the queue is followed by a refresh, so the pages follow the model.
  queue_->setAfterJobs([this] {
    if (mainWindow_) mainWindow_->refresh();
  });
  return true;
}

void WindowRun::offerReplay() {
  alerts_->setOffer("No Compass!", "Replay a trace file…", [this] {
    auto chooser =
        Gtk::FileChooserNative::create("Replay a magnetometer trace", mainWindow_->gtkWindow(),
                                       Gtk::FileChooser::Action::OPEN, "Replay", "Cancel");
    // The handler captures chooser, which keeps the native dialog alive until it answers.
    chooser->signal_response().connect([this, chooser](int response) {
      // Only an accepted choice that has a file is replayed; cancelling changes nothing.
      if (response == Gtk::ResponseType::ACCEPT && chooser->get_file()) {
        replay(chooser->get_file()->get_path());
      }
    });
    chooser->show();
  });
}

void WindowRun::replay(const std::string& path) {
  std::string error;
  std::shared_ptr<HeadingSource> headings = replaySource(path, error);
  if (!headings) {
    // A trace that cannot be opened leaves the current heading source and detector in place.
    alerts_->show(Alert{"Cannot replay the trace", error, "OK", {}}, nullptr);
    return;
  }
  // The installed platform is copied and only its heading source is swapped, so audio, alerts and
  // the rest stay as they were.
  Platform platform = Platform::current();
  platform.headingSource = headings;
  Platform::install(platform);
  // A new detector on the trace; the one without a compass goes with its pages.
  window_->setRootViewController(
      Storyboard::storyboardWithName("Main")->instantiateInitialViewController());
  // The window is refreshed at once, since the new root comes from a GTK callback rather than from
  // a queue job.
  mainWindow_->refresh();
}

}  // namespace humvolt
