/*
 * Opens a URL by spawning the first launcher command whose program is found, with the URL appended
 * and stdin and stdout sent to /dev/null. Each spawned process gets a reaper thread that waits for
 * it, logs a failing exit and records its pid in the shared launches_ block. The opener joins the
 * reapers listed there on each launch, in waitForLaunchers() and in its destructor, which detaches
 * those still waiting.
 */
#include "platform/linux/DesktopUrlOpener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/Log.hpp"

extern char** environ;

namespace humvolt {
namespace {

// A name containing a slash is checked as given. Otherwise each PATH entry is tried in order, and
// an empty entry means the current directory. For example, "/a::/b" tries /a, then ".", then /b.
// The <= lets a trailing colon add a final empty entry.
std::optional<std::string> FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

DesktopUrlOpener::DesktopUrlOpener() : DesktopUrlOpener({{"xdg-open"}, {"gio", "open"}}) {}

DesktopUrlOpener::DesktopUrlOpener(std::vector<std::vector<std::string>> launchers)
    : launchers_(std::move(launchers)) {}

DesktopUrlOpener::~DesktopUrlOpener() {
  joinFinishedReapers();
  for (Reaper& reaper : reapers_) reaper.thread.detach();  // its launcher is still running
}

void DesktopUrlOpener::joinFinishedReapers() {
  std::vector<pid_t> reaped;
  {
    std::lock_guard<std::mutex> hold(launches_->lock);
    // Swapping under the lock takes the pids reaped so far and empties the list, so each reaper is
    // joined once, outside the lock.
    reaped.swap(launches_->reaped);
  }
  for (pid_t pid : reaped) {
    for (auto it = reapers_.begin(); it != reapers_.end(); ++it) {
      if (it->pid != pid) continue;
      it->thread.join();
      reapers_.erase(it);
      break;
    }
  }
}

bool DesktopUrlOpener::IsOpenableUrl(const std::string& text) {
  // scheme ":" rest, the scheme a letter followed by letters, digits, + - .
  size_t colon = text.find(':');
  // For "mailto:a@b" the scheme "mailto" passes. ":x", "1a:x" and "mailto:" are rejected.
  if (colon == std::string::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  if (colon + 1 == text.size()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return false;  // blanks and controls must be percent-encoded
  }
  return true;
}

bool DesktopUrlOpener::openURL(const std::string& url) {
  if (!IsOpenableUrl(url)) {
    PlatformLog("Not opening \"%s\": not a URL", url.c_str());
    return false;
  }
  for (const std::vector<std::string>& launcher : launchers_) {
    if (launcher.empty()) continue;
    std::optional<std::string> program = FindProgram(launcher[0]);
    if (!program) continue;

    std::vector<std::string> args = launcher;
    args.push_back(url);
    std::vector<char*> argv;
    // argv points into args, which must stay alive until posix_spawn returns.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int error = posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      PlatformLog("Cannot start %s to open %s: %s", program->c_str(), url.c_str(),
                  std::strerror(error));
      // A failed spawn moves on to the next launcher instead of failing the call.
      continue;
    }

    {
      std::lock_guard<std::mutex> hold(launches_->lock);
      // running is raised before the reaper exists, so waitForLaunchers() cannot see zero between
      // the spawn and the reaper's start.
      ++launches_->running;
    }
    joinFinishedReapers();
    std::thread reaper([launches = launches_, pid, name = *program]() {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        PlatformLog("%s could not open the URL (status %d)", name.c_str(),
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      }
      std::lock_guard<std::mutex> hold(launches->lock);
      --launches->running;
      launches->reaped.push_back(pid);
      launches->exited.notify_all();
    });
    reapers_.push_back(Reaper{pid, std::move(reaper)});
    // True means only that a launcher started; the reaper logs its exit status later.
    return true;
  }
  PlatformLog("Cannot open %s: no URL launcher (xdg-open or gio) is installed", url.c_str());
  return false;
}

bool DesktopUrlOpener::waitForLaunchers(double seconds) {
  bool allExited;
  {
    std::unique_lock<std::mutex> hold(launches_->lock);
    allExited = launches_->exited.wait_for(hold, std::chrono::duration<double>(seconds),
                                           [&] { return launches_->running == 0; });
  }
  // Reapers are joined even after a timeout, but only those already finished.
  joinFinishedReapers();
  return allExited;
}

}  // namespace humvolt
