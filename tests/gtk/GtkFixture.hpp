#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "app/detector/MainStoryboard.hpp"
#include "app/detector/SharedSettings.hpp"
#include "app/detector/ViewController.hpp"
#include "app/gtk/MainWindow.hpp"
#include "platform/gtk/GtkAlertPresenter.hpp"
#include "platform/gtk/GtkToolkit.hpp"
#include "platform/headless/HeadlessPlatform.hpp"
#include "platform/ui/Window.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {

// The detector in a real GTK window over the headless platform (a virtual
// clock, scripted headings, recording audio) and the real resources. Tests
// press the window's widgets and read what they show. Skipped where no
// display can be opened (scripts/test runs the suite under Xvfb).
class GtkFixture : public ::testing::Test {
 protected:
  GtkFixture() : platform_(HUMVOLT_RESOURCES_DIR) {
    ::setenv("HUMVOLT_HOME", home_.path().c_str(), 1);
    ::setenv("GSK_RENDERER", "cairo", 0);
  }

  void SetUp() override {
    std::string whyNot;
    if (!InitializeGtkToolkit(&whyNot)) GTEST_SKIP() << whyNot;
    // Alerts show as the window's cards.
    Platform platform = platform_.platform();
    platform.alerts = alerts_;
    Platform::install(platform);
    SharedSettings::shared().reset();
    RegisterMainStoryboard();
  }

  ~GtkFixture() override {
    mainWindow_.reset();
    window_.reset();
    Platform::install(Platform{});
    ::unsetenv("HUMVOLT_HOME");
  }

  // The detector on screen in the window.
  std::shared_ptr<ViewController> showDetector() {
    auto detector = std::make_shared<ViewController>();
    window_ = std::make_shared<Window>();
    window_->setRootViewController(detector);
    mainWindow_ = std::make_unique<MainWindow>(window_, *alerts_, *platform_.bundle);
    return detector;
  }

  // A turn of the app's queue, then the window brought in line, as the
  // program does after every turn.
  void settle() {
    platform_.runLoop->runUntilIdle();
    mainWindow_->refresh();
  }

  template <typename Widget>
  Widget& widget(const std::string& id) {
    return mainWindow_->topPage()->outlet<Widget>(id);
  }
  // A press of the button: the signal a user's click or tap ends in.
  void press(const std::string& id) {
    g_signal_emit_by_name(widget<Gtk::Button>(id).gobj(), "clicked");
    settle();
  }

  TempDir home_;
  HeadlessPlatform platform_;
  std::shared_ptr<GtkAlertPresenter> alerts_ = std::make_shared<GtkAlertPresenter>();
  std::shared_ptr<Window> window_;
  std::unique_ptr<MainWindow> mainWindow_;
};

}  // namespace humvolt
