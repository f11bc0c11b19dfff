#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "backend/Backend.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKCommandResult.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKKeyValueCache.hpp"
#include "backend/internal/BKRetryingCommandRunner.hpp"
#include "backend/internal/BKTask.hpp"
#include "tests/support/LoopbackBackend.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {

// Waits for `task` with a generous bound; fails the test (and returns false)
// when it does not complete in time.
inline bool AwaitTask(const BKTaskPtr& task, double seconds = 30) {
  auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto done = std::make_shared<bool>(false);
  task->continueWith([state, done](const BKTaskPtr&) -> std::any {
    std::lock_guard<std::mutex> hold(state->first);
    *done = true;
    state->second.notify_all();
    return {};
  });
  std::unique_lock<std::mutex> hold(state->first);
  bool completed =
      state->second.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return *done; });
  EXPECT_TRUE(completed) << "task did not complete within " << seconds << " s";
  return completed;
}

// A configured client talking to a fresh loopback server, with its files in
// a temporary HUMVOLT_HOME, an empty main cache and millisecond back-off.
class RunnerTest : public testing::Test {
 protected:
  RunnerTest() {
    const char* previous = std::getenv("HUMVOLT_HOME");
    hadHome_ = previous != nullptr;
    if (previous) savedHome_ = previous;
    ::setenv("HUMVOLT_HOME", home_.path().c_str(), 1);
    Backend::setApplicationId(LoopbackBackend::kApplicationId, LoopbackBackend::kClientKey);
    BKInternalUtils::setBackendServer(server_.serverURL());
    BKKeyValueCache::mainCache()->removeAllObjects();
    BKKeyValueCache::mainCache()->setClock({});
    savedDelay_ = BKRetryingCommandRunner::initialDelay();
    BKRetryingCommandRunner::setInitialDelay(0.001);
  }

  ~RunnerTest() override {
    BKRetryingCommandRunner::setInitialDelay(savedDelay_);
    BKKeyValueCache::mainCache()->setClock({});
    BKKeyValueCache::mainCache()->removeAllObjects();
    if (hadHome_) {
      ::setenv("HUMVOLT_HOME", savedHome_.c_str(), 1);
    } else {
      ::unsetenv("HUMVOLT_HOME");
    }
  }

  // A "find" command; commands made with the same `marker` share a cache key.
  static std::shared_ptr<BKCommand> FindCommand(const std::string& marker = "Apps") {
    return BKCommand::commandWithServerOperation(
        "find", BKValue::makeMap({{"className", marker}, {"limit", 10}}), std::nullopt);
  }

  // Points the client at a port where nothing listens.
  void takeNetworkDown() { BKInternalUtils::setBackendServer(LoopbackBackend::RefusedServerURL()); }

  static std::shared_ptr<BKCommandResult> ResultOf(const BKTaskPtr& task) {
    return task->resultAs<std::shared_ptr<BKCommandResult>>();
  }

  TempDir home_;
  LoopbackBackend server_;

 private:
  bool hadHome_ = false;
  std::string savedHome_;
  double savedDelay_ = 1.0;
};

}  // namespace humvolt
