#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/ScreenController.hpp"

namespace humvolt {

// A named set of screens that can be made by identifier (the platform's
// storyboard). The app registers a factory per identifier at start-up; every
// instantiation makes a new screen.
//
// Thread-safe registry; the screens it makes belong to the main thread.
class Storyboard {
 public:
  using Factory = std::function<std::shared_ptr<ScreenController>()>;

  // The storyboard with this name, made empty on first use. Lives for the
  // whole process.
  static std::shared_ptr<Storyboard> storyboardWithName(const std::string& name);

  void registerViewController(const std::string& identifier, Factory factory);
  void setInitialViewController(const std::string& identifier);

  // A new screen for `identifier`, or null when none is registered.
  std::shared_ptr<ScreenController> instantiateViewControllerWithIdentifier(const std::string& identifier) const;
  std::shared_ptr<ScreenController> instantiateInitialViewController() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, Factory> factories_;  // guarded by lock_
  std::string initial_;                       // guarded by lock_
};

}  // namespace humvolt
