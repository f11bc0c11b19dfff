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
#include "bench/support/LoopbackBench.hpp"
#include "platform/linux/PosixFile.hpp"

namespace humvolt {
namespace {

namespace fs = std::filesystem;

// The number of commands in each drain iteration, and also the multiplier of both item counts, so
// items_per_second of the two drain benchmarks counts commands.
constexpr int kDrainCommands = 1000;
constexpr char kReply[] = R"({"result":{"objectId":"a1B2c3D4e5"}})";

// The fixture all four benchmarks share, asked for with kReply as the text its loopback server
// answers with.
LoopbackBench& Loopback() { return LoopbackBench::instance(kReply); }

// An update command whose "note" holds `bytes` copies of 'x'; 900 of them make the JSON about a
// kilobyte, and its size is reported in the "bytes" counter.
std::shared_ptr<BKCommand> Command(size_t bytes) {
  return LoopbackBench::UpdateCommand(BKValue::makeMap({{"note", std::string(bytes, 'x')}}));
}

void BM_EnqueueOneKilobyteCommand(benchmark::State& state) {
  LoopbackBench& fixture = Loopback();
  auto queue = BKCommandCache::create(fixture.home() + "/enqueue", nullptr);
  auto command = Command(900);
  state.counters["bytes"] = static_cast<double>(command->json().size());
  int sinceClear = 0;
  for (auto _ : state) {
    queue->runEventuallyAsync(command, nullptr);
    // Waited for inside the timing, so each iteration covers the write reaching disk and not only
    // the hand-off to the serial queue.
    queue->waitForPendingWrites();
    if (++sinceClear == 1000) {
      // The clear runs outside the timing, which keeps the queued files bounded without counting
      // the deletions.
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
  LoopbackBench& fixture = Loopback();
  const std::string directory = fixture.home() + "/plain";
  fs::create_directories(directory);
  const std::string text = Command(900)->json();
  int counter = 0;
  for (auto _ : state) {
    std::string temporary = directory + "/.tmp-XXXXXX";
    // mkstemp fills in the XXXXXX in place, which is why the string's own buffer is passed.
    int fd = ::mkstemp(temporary.data());
    // Follows the same steps as a queued write: the bytes, fsync, close, then a rename to a fresh
    // name each time so no earlier file is replaced; all of them are removed after the loop.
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
  LoopbackBench& fixture = Loopback();
  auto queue = BKCommandCache::create(fixture.home() + "/drain", nullptr);
  queue->resume();
  for (auto _ : state) {
    state.PauseTiming();
    // Disconnected while queuing, so the 1,000 commands only reach disk; the timed part begins
    // when setConnected(true) lets the queue drain.
    queue->setConnected(false);
    std::vector<BKTaskPtr> tasks;
    for (int i = 0; i < kDrainCommands; ++i) {
      tasks.push_back(queue->runEventuallyAsync(Command(100), nullptr));
    }
    queue->waitForPendingWrites();
    state.ResumeTiming();
    queue->setConnected(true);
    // The timing ends once every task has finished, the last one included.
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
  Loopback();
  for (auto _ : state) {
    for (int i = 0; i < kDrainCommands; ++i) {
      // Sent one at a time, each one awaited before the next.
      BKNetworkCommandRunner::runCommandAsync(Command(100))->waitUntilFinished();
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
