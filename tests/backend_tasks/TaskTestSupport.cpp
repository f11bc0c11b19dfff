#include "TaskTestSupport.hpp"

#include <memory>
#include <thread>

#include "platform/Log.hpp"
#include "platform/Platform.hpp"
#include "tests/support/PumpedMainLoop.hpp"

namespace humvolt::testing_support {
namespace {

std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::string>& LogLines() {  // guarded by LogLock()
  static std::vector<std::string> lines;
  return lines;
}

// Installed before main() runs, so before any worker thread exists: the
// platform set must not change while other threads read it.
std::shared_ptr<RunLoop> InstallSuitePlatform() {
  std::shared_ptr<RunLoop> loop = InstallPumpedMainLoop();
  SetLogSink([](std::string_view line) {
    std::lock_guard<std::mutex> hold(LogLock());
    LogLines().emplace_back(line);
  });
  return loop;
}

const std::shared_ptr<RunLoop> gMainLoop = InstallSuitePlatform();

}  // namespace

RunLoop& MainLoop() { return *gMainLoop; }

bool PumpMainUntil(const std::function<bool()>& done, double seconds) {
  return PumpUntil(MainLoop(), done, seconds);
}

bool WaitFor(const BKTaskPtr& task, double seconds) {
  auto finished = std::make_shared<Flag>();
  task->continueWith([finished](const BKTaskPtr&) -> std::any {
    finished->raise();
    return {};
  });
  return finished->waitFor(seconds) && task->isCompleted();
}

std::vector<std::string> TakeLogLines() {
  std::lock_guard<std::mutex> hold(LogLock());
  std::vector<std::string> lines;
  lines.swap(LogLines());
  return lines;
}

void Flag::raise() {
  std::lock_guard<std::mutex> hold(lock_);
  value_ = true;
  raised_.notify_all();
}

bool Flag::isRaised() const {
  std::lock_guard<std::mutex> hold(lock_);
  return value_;
}

bool Flag::waitFor(double seconds) const {
  std::unique_lock<std::mutex> hold(lock_);
  return raised_.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return value_; });
}

}  // namespace humvolt::testing_support
