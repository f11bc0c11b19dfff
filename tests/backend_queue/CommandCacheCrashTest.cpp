// Crash tests of the persistent queue: a helper process (this test program,
// re-run with HUMVOLT_CRASH_HELPER set) enqueues commands and is killed with
// SIGKILL at one step of the write or send path; a fresh helper then drains
// the same directory. The server must see every command whose enqueue
// finished, each applied under one uuid, and the directory must end empty.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "backend/Backend.hpp"
#include "backend/internal/BKCommandCache.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/LoopbackBackend.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string QueueDir(const std::string& home) { return home + "/queue"; }

// The helper: HUMVOLT_CRASH_HELPER=<server URL>, HUMVOLT_CRASH_DIR, and
// HUMVOLT_CRASH_STEP / HUMVOLT_CRASH_COUNT (die the COUNT-th time STEP is
// reached), HUMVOLT_CRASH_COMMANDS (how many to enqueue, each named
// HUMVOLT_CRASH_MARKER-<i>). Appends each marker to <dir>/../enqueued once
// its enqueue has finished, then drains the queue.
TEST(CommandCacheCrashHelper, DISABLED_Run) {
  const std::string server = Env("HUMVOLT_CRASH_HELPER");
  if (server.empty()) GTEST_SKIP();
  const std::string directory = Env("HUMVOLT_CRASH_DIR");
  const std::string step = Env("HUMVOLT_CRASH_STEP");
  const int dieAt = std::atoi(Env("HUMVOLT_CRASH_COUNT").c_str());
  const int commands = std::atoi(Env("HUMVOLT_CRASH_COMMANDS").c_str());
  const std::string marker = Env("HUMVOLT_CRASH_MARKER");

  auto reached = std::make_shared<std::atomic<int>>(0);
  BKCommandCache::setStepHook([step, dieAt, reached](const char* name) {
    if (step == name && ++*reached == dieAt) ::kill(::getpid(), SIGKILL);
  });
  Backend::setPersistentCommandQueueStarter({});
  Backend::setApplicationId(LoopbackBackend::kApplicationId, LoopbackBackend::kClientKey);
  BKInternalUtils::setBackendServer(server);
  auto queue = BKCommandCache::create(directory, nullptr);
  queue->setTimeoutRetryWaitSeconds(0.01f);
  queue->resume();
  queue->setConnected(true);
  std::ofstream enqueued(fs::path(directory).parent_path() / "enqueued", std::ios::app);
  for (int i = 0; i < commands; ++i) {
    std::string name = marker + "-" + std::to_string(i);
    queue->runEventuallyAsync(
        BKCommand::commandWithServerOperation(
            "create",
            BKValue::makeMap({{"className", "Note"}, {"data", BKValue::makeMap({{"m", name}})}}),
            std::nullopt),
        nullptr);
    queue->waitForPendingWrites();
    enqueued << name << std::endl;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (queue->pendingCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  queue->pause();
  EXPECT_EQ(queue->pendingCount(), 0);
}

TEST(CommandCacheCrashTest, EveryEnqueuedCommandIsAppliedOnceWhateverStepTheProcessDiesAt) {
  LoopbackBackend server;
  server.setAnswerResentUuids(true);
  server.setDefaultReply("create", LoopbackBackend::Reply::Result(R"({"objectId":"o"})"));
  TempDir home;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  auto runHelper = [&](const std::string& step, int count, int commands,
                       const std::string& marker) {
    return RunChild(
        self,
        {"--gtest_filter=CommandCacheCrashHelper.DISABLED_Run", "--gtest_also_run_disabled_tests"},
        {{"HUMVOLT_HOME", home.path()},
         {"HUMVOLT_CRASH_HELPER", server.serverURL()},
         {"HUMVOLT_CRASH_DIR", QueueDir(home.path())},
         {"HUMVOLT_CRASH_STEP", step},
         {"HUMVOLT_CRASH_COUNT", std::to_string(count)},
         {"HUMVOLT_CRASH_COMMANDS", std::to_string(commands)},
         {"HUMVOLT_CRASH_MARKER", marker},
         {"ASAN_OPTIONS", Env("ASAN_OPTIONS")}},
        /*stderrOnTerminal=*/false, 90);
  };
  for (const char* step : {"created", "mid-write", "written", "renamed", "sent"}) {
    SCOPED_TRACE(step);
    ChildOutcome killed = runHelper(step, 2, 3, step);
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    ChildOutcome drained = runHelper("", 0, 0, "");
    EXPECT_EQ(drained.status, 0) << drained.out << drained.err;
  }

  std::set<std::string> enqueued;
  std::ifstream in(home.file("enqueued"));
  for (std::string line; std::getline(in, line);) enqueued.insert(line);
  EXPECT_GE(enqueued.size(), 5u);

  std::map<std::string, std::set<std::string>> uuidsByMarker;
  for (const auto& request : server.requests()) {
    BKValue params = request.params();
    uuidsByMarker[params.get("data").get("m").string()].insert(params.get("uuid").string());
  }
  for (const std::string& marker : enqueued) {
    SCOPED_TRACE(marker);
    ASSERT_EQ(uuidsByMarker[marker].size(), 1u) << "sent under one uuid";
    EXPECT_EQ(server.applicationCount(*uuidsByMarker[marker].begin()), 1u);
  }
  for (const auto& [uuid, count] : server.applications()) EXPECT_EQ(count, 1u) << uuid;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(QueueDir(home.path()))) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(left.empty()) << left.size() << " files left, first " << left[0];
}

}  // namespace
}  // namespace humvolt
