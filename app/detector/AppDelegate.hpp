#pragma once

#include <memory>

#include "backend/internal/BKValue.hpp"
#include "backend/wire/BKAppCredentials.hpp"
#include "platform/ui/Window.hpp"

namespace humvolt {

// The options the application was launched with: a dictionary that may carry
// a remote-notification payload, or null.
using LaunchOptions = std::shared_ptr<BKMap>;

// The application delegate: the launch sequence (settings, backend client,
// analytics, rating prompt) and the persisted settings of SharedSettings.
// Nothing is done at shutdown; every state worth keeping is already stored.
//
// Owned by the process entry (ApplicationMain's caller); it owns the window.
// Main thread only.
class AppDelegate {
 public:
  // The backend account this application talks to.
  static constexpr const auto& kBackendApplicationId = BKAppCredentials::kApplicationId;
  static constexpr const auto& kBackendClientKey = BKAppCredentials::kClientKey;

  virtual ~AppDelegate() = default;

  // Runs the launch sequence; always returns true.
  bool applicationDidFinishLaunchingWithOptions(const LaunchOptions& options);

  // Fills SharedSettings from the user defaults, storing the defaults of
  // absent keys, then syncs.
  void loadValues();
  // Stores SharedSettings in the user defaults and syncs.
  void saveValues();

  void applicationWillResignActive() {}
  void applicationDidEnterBackground() {}
  void applicationWillEnterForeground() {}
  void applicationDidBecomeActive() {}
  void applicationWillTerminate() {}

  const std::shared_ptr<Window>& window() const { return window_; }
  void setWindow(std::shared_ptr<Window> window) { window_ = std::move(window); }

 private:
  std::shared_ptr<Window> window_;
};

}  // namespace humvolt
