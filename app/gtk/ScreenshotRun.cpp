/*
 * Makes the --screenshot picture. It installs a platform on a virtual-clock run loop, with
 * headings from a trace or the sysfs magnetometer and a recording audio service. It launches the
 * app into a model window and reaches the asked screen through the detector's own button handlers.
 * It then plays the trace and waits for the catalogue when that screen is asked. Finally it opens
 * the GTK window at the exact size, lets it settle, and writes its widgets to a PNG through
 * WriteWidgetPng. Each failure prints to err and returns CommandLine::kExitBadInput, while a
 * catalogue timeout only warns.
 */
#include "app/gtk/ScreenshotRun.hpp"

#include <cairo.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <thread>

#include "app/DesktopPlatform.hpp"
#include "app/detector/ApplicationMain.hpp"
#include "app/detector/ViewController.hpp"
#include "app/gtk/FrontEnd.hpp"
#include "app/gtk/MainWindow.hpp"
#include "app/moreapps/MoreAppsViewController.hpp"
#include "app/settings/PreferencesViewController.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/gtk/GlibMainQueue.hpp"
#include "platform/gtk/GtkAlertPresenter.hpp"
#include "platform/gtk/GtkToolkit.hpp"
#include "platform/headless/RecordingAudioService.hpp"
#include "platform/linux/IioHeadingSource.hpp"
#include "platform/linux/ReplayHeadingSource.hpp"
#include "platform/linux/TraceStream.hpp"
#include "platform/ui/Window.hpp"

namespace humvolt {
namespace {

// How long the catalogue may take to arrive before the picture is taken
// anyway (it then shows the catalogue still loading).
constexpr double kCatalogueWaitSeconds = 5;

// Runs the app's queue until the catalogue's list and the cards' images
// have arrived or failed, for at most `seconds` of real time (the client
// works on its own threads and clock). Returns whether they did.
bool WaitForCatalogue(RunLoop& loop, const MoreAppsViewController& screen, double seconds) {
  // The deadline is on the steady clock, not the loop's virtual clock, because the catalogue
  // arrives in real time. With 5 s, the queue is drained about every 10 ms until both conditions
  // hold or 5 s of wall time have passed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // The queue is drained before each check, so results already queued reach the screen before
    // fetchEnded and pendingImageLoads are read.
    loop.runUntilIdle();
    if (screen.fetchEnded() && screen.pendingImageLoads() == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A short sleep keeps the wait from spinning a core while the client's threads work.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string WriteWidgetPng(void* gtkWidget, int width, int height, const std::string& path) {
  GtkWidget* widget = static_cast<GtkWidget*>(gtkWidget);
  // The paintable renders the widget as it stands. Snapshotting it at width x height records a
  // render node tree, which is freed into node; node may be null.
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  // The paintable is only needed to produce the node, so it is released before drawing.
  g_object_unref(paintable);

  // The ARGB32 surface has exactly the requested size, and the node draws into it through Cairo,
  // as the renderer chosen in RunScreenshot does.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  // An opaque page, as the window shows on screen.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // A null node still gives a PNG, showing only the white page.
  if (node) {
    gsk_render_node_draw(node, cr);
    gsk_render_node_unref(node);
  }
  cairo_destroy(cr);
  // Flushing makes sure all drawing has reached the surface's memory before it is encoded.
  cairo_surface_flush(surface);
  cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  // The surface is destroyed before this check either way, so the status alone carries the result,
  // turned into a readable message.
  if (status != CAIRO_STATUS_SUCCESS) {
    return "cannot write " + path + ": " + cairo_status_to_string(status);
  }
  return {};
}

int RunScreenshot(const CommandLineOptions& options, const std::string& resourcesDir,
                  std::ostream& err) {
  // Rendering goes through Cairo, so pictures are the same with or without a GPU.
  setenv("GSK_RENDERER", "cairo", 0);
  std::string whyNot;
  if (!InitializeGtkToolkit(&whyNot)) {
    err << "humvolt: --screenshot " << whyNot << '\n';
    return CommandLine::kExitBadInput;
  }

  // The trace's own clock: the picture is the same on every run.
  auto loop = std::make_shared<RunLoop>(RunLoop::Clock::kVirtual);
  std::shared_ptr<HeadingSource> headings;
  std::shared_ptr<ReplayHeadingSource> replay;
  // The typed replay pointer lets the trace's end or --at drive the loop below. With the
  // magnetometer, replay stays null and that step is skipped.
  if (options.source == CommandLineOptions::Source::kReplay) {
    auto trace = std::make_shared<TraceStream>(options.replayPath);
    if (!trace->ok()) {
      err << "humvolt: " << trace->error() << '\n';
      return CommandLine::kExitBadInput;
    }
    // Samples pass through unshifted: on the virtual clock, the trace's own timestamps are the
    // loop's times.
    replay = std::make_shared<ReplayHeadingSource>([trace] { return trace->next(); }, loop,
                                                   options.replayPath);
    headings = replay;
  } else {
    headings = std::make_shared<IioHeadingSource>(
        loop, options.iioRoot.empty() ? IioHeadingSource::kDefaultSysfsRoot : options.iioRoot);
  }
  auto alerts = std::make_shared<GtkAlertPresenter>();
  Platform platform = DesktopPlatform(loop, headings, std::make_shared<RecordingAudioService>(),
                                      alerts, resourcesDir);
  Platform::install(platform);
  if (std::string error = StoreDesktopSettings(platform, options); !error.empty()) {
    err << "humvolt: " << error << "\n";
    return CommandLine::kExitBadInput;
  }

  AppDelegate delegate;
  auto window = std::make_shared<Window>();
  // The launch must leave the detector as the window's root controller; anything else ends the
  // run.
  ApplicationMain(window, delegate);
  auto detector = std::dynamic_pointer_cast<ViewController>(window->rootViewController());
  if (!detector) {
    err << "humvolt: the detector screen could not be made\n";
    return CommandLine::kExitBadInput;
  }
  // Each screen is reached through the detector's handlers, as a tap would reach it. An unknown
  // name leaves the detector shown. Both "preferences" and "more-apps" start from the More button,
  // whose presented controller is then expected to be the preferences screen.
  if (options.screenshotScreen == "graph") detector->graphButton();
  if (options.screenshotScreen == "setup") detector->setupButton();
  if (options.screenshotScreen == "preferences" || options.screenshotScreen == "more-apps")
    detector->moreButton();
  std::shared_ptr<MoreAppsViewController> moreApps;
  if (options.screenshotScreen == "more-apps") {
    // What the preferences table's catalogue row does when chosen.
    if (auto preferences = std::dynamic_pointer_cast<PreferencesViewController>(
            detector->presentedViewController())) {
      preferences->showMoreApps();
      // moreApps is set only when the preferences screen presented the catalogue. A null at either
      // step fails the run.
      moreApps =
          std::dynamic_pointer_cast<MoreAppsViewController>(preferences->presentedViewController());
    }
    if (!moreApps) {
      err << "humvolt: the more-apps screen could not be opened\n";
      return CommandLine::kExitBadInput;
    }
  }

  // Without --at, the loop runs the whole trace and stops when the replay reports its end. The
  // callback is then cleared, so the replay no longer holds the loop. With --at, say 12.5, the
  // loop advances only to that trace time.
  if (replay) {
    if (options.screenshotAt) {
      loop->advanceTo(*options.screenshotAt);
    } else {
      replay->setOnFinished([loop] { loop->stop(); });
      loop->run();
      replay->setOnFinished(nullptr);
    }
  }
  // Draining runs whatever the last step queued, so the model is current before the window is
  // built.
  loop->runUntilIdle();
  // A timeout is only a warning: the picture is still taken and shows the catalogue loading.
  if (moreApps && !WaitForCatalogue(*loop, *moreApps, kCatalogueWaitSeconds)) {
    err << "humvolt: the catalogue did not finish loading within " << kCatalogueWaitSeconds
        << " s; the picture shows it loading\n";
  }

  int status = CommandLine::kExitOk;
  try {
    // The window is built after the model has reached its final state, so its pages show that
    // state. It lives only inside this try.
    MainWindow mainWindow(window, *alerts, *platform.mainBundle);
    Gtk::Window& gtkWindow = mainWindow.gtkWindow();
    // With no decorations and a layout of only a close button, the picture shows no desktop frame.
    gtkWindow.set_decorated(false);
    // A phone's header bar: a close button only.
    Gtk::Settings::get_for_display(gtkWindow.get_display())
        ->property_gtk_decoration_layout()
        .set_value(":close");
    // This clears any explicit minimum size, so the default size below decides the window's size.
    gtkWindow.set_size_request(-1, -1);
    gtkWindow.set_default_size(options.screenshotWidth, options.screenshotHeight);
    gtkWindow.present();
    // Until the window is laid out at its size and has drawn once.
    const int width = options.screenshotWidth;
    const int height = options.screenshotHeight;
    auto sizedRight = [&] {
      return gtkWindow.get_mapped() && gtkWindow.get_width() == width &&
             gtkWindow.get_height() == height;
    };
    // The window gets up to 5 s to be mapped. If it never is, the resizing loop is skipped and the
    // final wait fails.
    GlibMainQueue::iterateUntil([&] { return gtkWindow.get_mapped(); }, 5.0);
    // The default size counts what the window's frame takes; ask again for
    // the difference until the widget itself has the size.
    for (int attempt = 0; attempt < 3 && gtkWindow.get_mapped() && !sizedRight(); ++attempt) {
      GlibMainQueue::iterateUntil(sizedRight, 0.3);
      if (sizedRight()) break;
      int askedWidth = 0, askedHeight = 0;
      gtkWindow.get_default_size(askedWidth, askedHeight);
      // The ask grows by what is still missing. For example, if 360x640 was asked and the window
      // got 360x604, the next ask is 360x676. There are at most three tries.
      gtkWindow.set_default_size(askedWidth + width - gtkWindow.get_width(),
                                 askedHeight + height - gtkWindow.get_height());
    }
    // A final 2 s wait. A display too small for the size fails here, reporting the size it did
    // give.
    bool sized = GlibMainQueue::iterateUntil(sizedRight, 2.0);
    if (!sized) {
      err << "humvolt: --screenshot: the display did not give the window "
          << options.screenshotWidth << "x" << options.screenshotHeight << " pixels (it gave "
          << gtkWindow.get_width() << "x" << gtkWindow.get_height()
          << "); use a larger screen, e.g. xvfb-run -s \"-screen 0 1920x1200x24\"\n";
      return CommandLine::kExitBadInput;
    }
    // Refreshing after sizing brings every page's widgets in line with their controls at the final
    // size.
    mainWindow.refresh();
    bool settled = false;
    // A fixed 300 ms of main-loop time lets pending layout and drawing run before the snapshot.
    // The 5 s bound only limits the wait.
    Glib::signal_timeout().connect_once([&] { settled = true; }, 300);
    GlibMainQueue::iterateUntil([&] { return settled; }, 5.0);
    std::string error = WriteWidgetPng(gtkWindow.gobj(), options.screenshotWidth,
                                       options.screenshotHeight, options.screenshotPath);
    if (!error.empty()) {
      err << "humvolt: " << error << '\n';
      status = CommandLine::kExitBadInput;
    } else {
      err << "humvolt: " << options.screenshotScreen << " written to " << options.screenshotPath
          << '\n';
    }
  } catch (const std::exception& error) {
    // Exceptions from building the window, such as a layout error, end the run with kExitBadInput.
    err << "humvolt: " << error.what() << '\n';
    status = CommandLine::kExitBadInput;
  }
  return status;
}

}  // namespace humvolt
