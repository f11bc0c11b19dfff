#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/detector/SharedSettings.hpp"
#include "app/detector/ViewController.hpp"
#include "platform/ui/Window.hpp"
#include "platform/headless/HeadlessPlatform.hpp"
#include "tests/support/DetectorBundle.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {

// A headless platform over a bundle of stand-in resources, a fresh
// SharedSettings and a log that the test can read. Store values before
// showDetector(); drive headings through headings().
class DetectorFixture : public ::testing::Test {
 protected:
  DetectorFixture() : platform_(WriteDetectorBundle(bundleDir_)) {
    // The backend client keeps its files under HUMVOLT_HOME.
    ::setenv("HUMVOLT_HOME", homeDir_.path().c_str(), 1);
    platform_.install();
    SharedSettings::shared().reset();
    log_.emplace();
  }
  ~DetectorFixture() override {
    window_.reset();
    log_.reset();
    Platform::install(Platform{});
    ::unsetenv("HUMVOLT_HOME");
  }

  // Makes the detector and brings it on screen, as the window does at launch.
  std::shared_ptr<ViewController> showDetector() {
    auto detector = std::make_shared<ViewController>();
    window_ = std::make_shared<Window>();
    window_->setRootViewController(detector);
    return detector;
  }

  MemoryUserDefaults& defaults() { return *platform_.defaults; }
  ScriptedHeadingSource& headings() { return *platform_.headings; }
  RecordingAudioService& audio() { return *platform_.audio; }
  RunLoop& runLoop() { return *platform_.runLoop; }
  std::string bundleFile(const std::string& name) const { return bundleDir_.file(name); }

  // The log lines since the fixture was made or clearLog() was called.
  std::vector<std::string> logLines() const { return log_->lines(); }
  void clearLog() { log_.emplace(); }
  std::vector<std::string> logLinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : logLines()) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  TempDir homeDir_;
  TempDir bundleDir_;
  HeadlessPlatform platform_;
  std::shared_ptr<Window> window_;
  std::optional<LogCapture> log_;
};

}  // namespace humvolt
