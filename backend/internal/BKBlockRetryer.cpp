/*
 * Builds the retry loop as a chain of task continuations. Each failed attempt schedules a timer
 * task whose continuation calls retryBlock again with one fewer attempt and twice the delay. The
 * first attempt runs synchronously on the calling thread.
 */
#include "backend/internal/BKBlockRetryer.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>

namespace humvolt {
namespace {

std::atomic<double>& InitialDelay() {
  static std::atomic<double> delay{1.0};
  return delay;
}

BKTaskPtr CallBlock(const BKBlockRetryer::Block& block) {
  try {
    BKTaskPtr task = block();
    // A null task counts as success with an empty result.
    return task ? task : BKTask::taskWithResult({});
  } catch (...) {
    return BKTask::taskWithException(std::current_exception());
  }
}

}  // namespace

double BKBlockRetryer::jitteredDelay(double initialDelay) {
  static std::mutex lock;
  static std::mt19937 generator{std::random_device{}()};
  std::uint16_t bits;
  {
    std::lock_guard<std::mutex> hold(lock);
    // The lock serializes the shared generator; the cast keeps its low 16 bits, so 32767 gives r ≈
    // 0.5 and about 1.5 for the default delay.
    bits = static_cast<std::uint16_t>(generator());
  }
  return initialDelay * (1.0 + static_cast<double>(bits) / 65535.0);
}

void BKBlockRetryer::setInitialDelay(double delay) { InitialDelay() = delay; }

double BKBlockRetryer::initialDelay() { return InitialDelay(); }

BKTaskPtr BKBlockRetryer::retryBlock(Block block, int attempts) {
  return retryBlock(std::move(block), attempts, jitteredDelay(initialDelay()));
}

BKTaskPtr BKBlockRetryer::retryBlock(Block block, int attempts, double delay) {
  BKTaskPtr first = CallBlock(block);
  return first->continueWith(
      [block = std::move(block), attempts, delay](const BKTaskPtr& task) -> std::any {
        if (!task->error() && !task->exception()) return task;
        // Zero or negative attempts still run the block once and return its outcome.
        if (attempts <= 1) return task;
        // The cast truncates, so a delay of 1.5 waits 1 ms and the next, 3.0, waits 3 ms.
        return BKTask::delay(static_cast<std::int64_t>(delay))
            ->continueWith([block, attempts, delay](const BKTaskPtr&) -> std::any {
              return retryBlock(block, attempts - 1, delay * 2);
            });
      });
}

}  // namespace humvolt
