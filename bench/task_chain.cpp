// Cost of one continueWith() step against posting an empty job to the same
// thread pool (the default-priority pool that runs every continuation).
//
// Each benchmark runs a chain of kSteps: every step starts only when the one
// before it has finished, so both measure the hand-off from one job to the
// next. Compare the "ns_per_step" counters.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "backend/internal/BKTask.hpp"
#include "backend/internal/BKTaskCompletionSource.hpp"
#include "platform/dispatch/DispatchConcurrentQueue.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace humvolt {
namespace {

constexpr int kSteps = 100000;

class Done {
 public:
  void raise() {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = true;
    raised_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(lock_);
    raised_.wait(hold, [this] { return done_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable raised_;
  bool done_ = false;
};

void ReportPerStep(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kSteps);
  state.counters["ns_per_step"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSteps * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A chain of kSteps continueWith() steps built on a pending task, then set off.
void BM_ContinueWithChain(benchmark::State& state) {
  for (auto _ : state) {
    BKTaskCompletionSource source;
    BKTaskPtr task = source.task();
    for (int step = 0; step < kSteps; ++step) {
      task = task->continueWith([](const BKTaskPtr& previous) -> std::any { return {}; });
    }
    source.setResult({});
    task->waitUntilFinished();
  }
  ReportPerStep(state);
}
BENCHMARK(BM_ContinueWithChain)
    ->Name("continue_with_prebuilt_chain_vs_pool_post/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same chain grown as it runs: each step adds the next continuation. Its
// block carries what the peer's job carries (a count and a raw pointer to the
// waiter on the benchmark's stack), so that both measure the hand-off alone.
void ContinueFrom(const BKTaskPtr& task, int remaining, Done* done) {
  task->continueWith([remaining, done](const BKTaskPtr& previous) -> std::any {
    if (remaining == 0) {
      done->raise();
    } else {
      ContinueFrom(previous, remaining - 1, done);
    }
    return {};
  });
}

void BM_ContinueWithGrowingChain(benchmark::State& state) {
  for (auto _ : state) {
    Done done;
    ContinueFrom(BKTask::taskWithResult({}), kSteps - 1, &done);
    done.wait();
  }
  ReportPerStep(state);
}
BENCHMARK(BM_ContinueWithGrowingChain)
    ->Name("continue_with_step_vs_pool_post/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Baseline: each empty job posts the next one to the same pool.
void PostNext(DispatchConcurrentQueue& pool, int remaining, Done* done) {
  if (remaining == 0) {
    done->raise();
    return;
  }
  pool.post([&pool, remaining, done] { PostNext(pool, remaining - 1, done); });
}

void BM_EmptyPostChain(benchmark::State& state) {
  DispatchConcurrentQueue& pool = DispatchConcurrentQueue::defaultPriorityPool();
  for (auto _ : state) {
    Done done;
    PostNext(pool, kSteps, &done);
    done.wait();
  }
  ReportPerStep(state);
}
// The peer of both continueWith() measures.
BENCHMARK(BM_EmptyPostChain)
    ->Name("continue_with_step_vs_pool_post/peer")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EmptyPostChain)
    ->Name("continue_with_prebuilt_chain_vs_pool_post/peer")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Baseline through the executor interface (a std::function per job).
void AsyncNext(DispatchQueue& queue, int remaining, Done* done) {
  if (remaining == 0) {
    done->raise();
    return;
  }
  queue.async([&queue, remaining, done] { AsyncNext(queue, remaining - 1, done); });
}

void BM_EmptyAsyncChain(benchmark::State& state) {
  for (auto _ : state) {
    Done done;
    AsyncNext(*DispatchQueue::defaultPriority(), kSteps, &done);
    done.wait();
  }
  ReportPerStep(state);
}
BENCHMARK(BM_EmptyAsyncChain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace humvolt
