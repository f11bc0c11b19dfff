/*
 * Provides the blocking sync() used by queues that have none of their own, built on async(). It
 * also provides the process-wide queues, each held in a static pointer that is never deleted, so
 * it stays usable while the process exits.
 */
#include "platform/dispatch/DispatchQueue.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "platform/dispatch/DispatchBlockingScope.hpp"
#include "platform/dispatch/DispatchConcurrentQueue.hpp"
#include "platform/dispatch/DispatchMainQueue.hpp"
#include "platform/dispatch/DispatchSerialQueue.hpp"

namespace humvolt {
namespace {

// Borrows a process-wide pool that is never destroyed.
std::shared_ptr<DispatchQueue> Unowned(DispatchConcurrentQueue& pool) {
  // The no-op deleter keeps the shared_ptr from ever deleting the pool.
  return std::shared_ptr<DispatchQueue>(&pool, [](DispatchQueue*) {});
}

}  // namespace

void DispatchQueue::sync(Job job) {
  struct Rendezvous {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;         // guarded by lock
    std::exception_ptr exception;  // guarded by lock
  };
  // Shared between the caller and the job, so the mutex and the condition stay alive until both
  // have let go of them.
  auto rendezvous = std::make_shared<Rendezvous>();
  async([rendezvous, job = std::move(job)] {
    std::exception_ptr exception;
    try {
      job();
    } catch (...) {
      // Captured here so the exception is carried back to the caller instead of escaping on the
      // queue's thread.
      exception = std::current_exception();
    }
    std::lock_guard<std::mutex> hold(rendezvous->lock);
    rendezvous->exception = exception;
    rendezvous->finished = true;
    rendezvous->done.notify_all();
  });
  // Taken only after async(), so a pool worker waiting here lets its pool start another worker to
  // run the job.
  DispatchBlockingScope blocking;
  std::unique_lock<std::mutex> hold(rendezvous->lock);
  // The finished flag covers a job that ends before the wait begins, as well as spurious wake-ups.
  rendezvous->done.wait(hold, [&] { return rendezvous->finished; });
  if (rendezvous->exception) std::rethrow_exception(rendezvous->exception);
}

const std::shared_ptr<DispatchQueue>& DispatchQueue::defaultPriority() {
  static const auto* queue =
      new std::shared_ptr<DispatchQueue>(Unowned(DispatchConcurrentQueue::defaultPriorityPool()));
  return *queue;
}

const std::shared_ptr<DispatchQueue>& DispatchQueue::background() {
  static const auto* queue =
      new std::shared_ptr<DispatchQueue>(Unowned(DispatchConcurrentQueue::backgroundPool()));
  return *queue;
}

const std::shared_ptr<DispatchQueue>& DispatchQueue::main() {
  static const auto* queue =
      new std::shared_ptr<DispatchQueue>(std::make_shared<DispatchMainQueue>());
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(std::string label) {
  return std::make_shared<DispatchSerialQueue>(std::move(label));
}

}  // namespace humvolt
