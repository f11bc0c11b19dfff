// The persistent command queue against its peers, in one run:
//  - enqueueing a 1 KB command (file made, written, synced, renamed, on the
//    queue's serial queue) next to writing the same bytes to a new file with
//    write + fsync + rename in the same directory;
//  - draining 1,000 queued commands to a loopback server next to sending
//    the same 1,000 commands through the network runner directly.
// Compare items_per_second of the pairs (run with
// --benchmark_enable_random_interleaving=true on a busy machine).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "backend/Backend.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKCommandCache.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKNetworkCommandRunner.hpp"
#include "platform/linux/PosixFile.hpp"

namespace humvolt {
namespace {

namespace fs = std::filesystem;

constexpr int kDrainCommands = 1000;
constexpr char kApplicationId[] = "BenchApplicationId0000000000000000000001";
constexpr char kClientKey[] = "BenchClientKey00000000000000000000000002";
constexpr char kReply[] = R"({"result":{"objectId":"a1B2c3D4e5"}})";

class Fixture {
 public:
  static Fixture& instance() {
    static Fixture* fixture = new Fixture();
    return *fixture;
  }
  const std::string& home() const { return home_; }

  // A command whose stored text is about `bytes` long.
  static std::shared_ptr<BKCommand> Command(size_t bytes) {
    return BKCommand::commandWithServerOperation(
        "update",
        BKValue::makeMap({{"className", "Reading"},
                          {"objectId", "a1B2c3D4e5"},
                          {"data", BKValue::makeMap({{"note", std::string(bytes, 'x')}})}}),
        std::nullopt);
  }

 private:
  Fixture() {
    char home[] = "/tmp/humvolt-bench-XXXXXX";
    if (!mkdtemp(home)) throw std::runtime_error("mkdtemp failed");
    home_ = home;
    setenv("HUMVOLT_HOME", home, 1);
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(1000000);
    server_.set_keep_alive_timeout(10);
    server_.Post("/2/update", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kReply, "application/json");
    });
    const int port = server_.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Backend::setPersistentCommandQueueStarter({});
    Backend::setApplicationId(kApplicationId, kClientKey);
    BKInternalUtils::setBackendServer("http://127.0.0.1:" + std::to_string(port));
  }

  httplib::Server server_;
  std::thread thread_;
  std::string home_;
};

void BM_EnqueueOneKilobyteCommand(benchmark::State& state) {
  Fixture& fixture = Fixture::instance();
  auto queue = BKCommandCache::create(fixture.home() + "/enqueue", nullptr);
  auto command = Fixture::Command(900);
  state.counters["bytes"] = static_cast<double>(command->json().size());
  int sinceClear = 0;
  for (auto _ : state) {
    queue->runEventuallyAsync(command, nullptr);
    queue->waitForPendingWrites();
    if (++sinceClear == 1000) {
      state.PauseTiming();
      queue->clear();
      sinceClear = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  queue->clear();
}
BENCHMARK(BM_EnqueueOneKilobyteCommand)
    ->Name("queue_enqueue_vs_fsync_rename/ours")
    ->Iterations(500)
    ->Repetitions(5)
    ->UseRealTime();

void BM_WriteFsyncRenameSameBytes(benchmark::State& state) {
  Fixture& fixture = Fixture::instance();
  const std::string directory = fixture.home() + "/plain";
  fs::create_directories(directory);
  const std::string text = Fixture::Command(900)->json();
  int counter = 0;
  for (auto _ : state) {
    std::string temporary = directory + "/.tmp-XXXXXX";
    int fd = ::mkstemp(temporary.data());
    WriteAll(fd, text.data(), text.size());
    ::fsync(fd);
    ::close(fd);
    ::rename(temporary.c_str(), (directory + "/f" + std::to_string(counter++)).c_str());
  }
  state.SetItemsProcessed(state.iterations());
  fs::remove_all(directory);
}
BENCHMARK(BM_WriteFsyncRenameSameBytes)
    ->Name("queue_enqueue_vs_fsync_rename/peer")
    ->Iterations(500)
    ->Repetitions(5)
    ->UseRealTime();

void BM_DrainThousandQueuedCommands(benchmark::State& state) {
  Fixture& fixture = Fixture::instance();
  auto queue = BKCommandCache::create(fixture.home() + "/drain", nullptr);
  queue->resume();
  for (auto _ : state) {
    state.PauseTiming();
    queue->setConnected(false);
    std::vector<BKTaskPtr> tasks;
    for (int i = 0; i < kDrainCommands; ++i) {
      tasks.push_back(queue->runEventuallyAsync(Fixture::Command(100), nullptr));
    }
    queue->waitForPendingWrites();
    state.ResumeTiming();
    queue->setConnected(true);
    for (const BKTaskPtr& task : tasks) task->waitUntilFinished();
  }
  state.SetItemsProcessed(state.iterations() * kDrainCommands);
  queue->pause();
}
BENCHMARK(BM_DrainThousandQueuedCommands)
    ->Name("queue_drain_vs_runner/ours")
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime();

void BM_ThousandCommandsThroughTheRunner(benchmark::State& state) {
  Fixture::instance();
  for (auto _ : state) {
    for (int i = 0; i < kDrainCommands; ++i) {
      BKNetworkCommandRunner::runCommandAsync(Fixture::Command(100))->waitUntilFinished();
    }
  }
  state.SetItemsProcessed(state.iterations() * kDrainCommands);
}
BENCHMARK(BM_ThousandCommandsThroughTheRunner)
    ->Name("queue_drain_vs_runner/peer")
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime();

}  // namespace
}  // namespace humvolt
