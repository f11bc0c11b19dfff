#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/UrlOpener.hpp"

namespace humvolt {

// Opens URLs through the desktop: the first launcher found on PATH among
// "xdg-open URL" and "gio open URL". The launcher is started directly (no
// shell), with the URL as one argument, standard input and output on
// /dev/null; it is reaped on a background thread, and a failing launcher is
// logged. Text that is not a URL (no scheme, blanks or control characters, a
// leading '-') is refused and logged, never passed on.
//
// Main thread for openURL(); the reaper threads only touch the shared launch
// counter (guarded by its lock).
class DesktopUrlOpener final : public UrlOpener {
 public:
  // Each launcher is a program name (looked up on PATH, or an absolute path)
  // followed by arguments; the URL is appended. The default is the desktop's.
  DesktopUrlOpener();
  explicit DesktopUrlOpener(std::vector<std::vector<std::string>> launchers);

  bool openURL(const std::string& url) override;

  // Waits until every launcher started so far has exited, at most `seconds`.
  // Returns whether they all have.
  bool waitForLaunchers(double seconds);

  // Whether `text` is a URL this opener passes on.
  static bool IsOpenableUrl(const std::string& text);

 private:
  struct Launches {
    std::mutex lock;
    std::condition_variable exited;
    int running = 0;  // guarded by lock
  };

  std::vector<std::vector<std::string>> launchers_;
  std::shared_ptr<Launches> launches_ = std::make_shared<Launches>();
};

}  // namespace humvolt
