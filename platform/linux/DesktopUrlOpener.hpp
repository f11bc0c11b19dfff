#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/services/UrlOpener.hpp"

namespace humvolt {

// Opens URLs through the desktop: the first launcher found on PATH among
// "xdg-open URL" and "gio open URL". The launcher is started directly (no
// shell), with the URL as one argument, standard input and output on
// /dev/null; it is reaped on a thread of its own, and a failing launcher is
// logged. Reapers that have finished are joined by waitForLaunchers() and the
// destructor; one still waiting for its launcher then is left to finish alone. Text that is not a
// URL (no scheme, blanks or control characters, a leading '-') is refused and logged, never passed
// on.
//
// Main thread for openURL(), waitForLaunchers() and destruction; the reaper
// threads only touch the shared launch counts (guarded by their lock).
class DesktopUrlOpener final : public UrlOpener {
 public:
  // Each launcher is a program name (looked up on PATH, or an absolute path)
  // followed by arguments; the URL is appended. The default is the desktop's.
  DesktopUrlOpener();
  explicit DesktopUrlOpener(std::vector<std::vector<std::string>> launchers);
  ~DesktopUrlOpener() override;
  DesktopUrlOpener(const DesktopUrlOpener&) = delete;
  DesktopUrlOpener& operator=(const DesktopUrlOpener&) = delete;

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
    int running = 0;            // guarded by lock
    std::vector<pid_t> reaped;  // guarded by lock: launchers whose reaper is done
  };
  struct Reaper {
    pid_t pid;
    std::thread thread;
  };

  // Joins the reapers that are done.
  void joinFinishedReapers();

  std::vector<std::vector<std::string>> launchers_;
  std::shared_ptr<Launches> launches_ = std::make_shared<Launches>();
  std::vector<Reaper> reapers_;
};

}  // namespace humvolt
