#pragma once

#include <asio/defer.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"

namespace humvolt {

// A concurrent queue: a pool of worker threads draining one asio io_context.
//
// Ordering guarantee: none. Jobs start roughly in submission order but run in
// parallel and may finish in any order; a job never runs inside the call that
// submitted it.
//
// The pool keeps `baseThreads` workers. When a worker blocks inside a
// DispatchBlockingScope (waiting on a task, an operation or a sync() call)
// and fewer than `baseThreads` workers would be left free, the pool starts an
// extra worker, up to `maxThreads` in all; extra workers retire once they are
// no longer needed. So queued work that waits on work queued after it does
// not deadlock the pool.
//
// A job that throws has its exception logged ("Uncaught exception in a job
// on queue %s: %s"); the worker goes on with the next job.
//
// All members are thread-safe. The destructor drops jobs not yet started and
// joins the workers; it must not run on one of them. The process-wide pools
// are never destroyed.
class DispatchConcurrentQueue final : public DispatchQueue {
 public:
  struct Options {
    std::string label;
    int baseThreads = 0;  // 0: one per hardware thread, at least 2
    int maxThreads = 256;
    bool lowPriority = false;  // workers run at a lower scheduling priority
  };

  explicit DispatchConcurrentQueue(Options options);
  ~DispatchConcurrentQueue() override;

  DispatchConcurrentQueue(const DispatchConcurrentQueue&) = delete;
  DispatchConcurrentQueue& operator=(const DispatchConcurrentQueue&) = delete;

  void async(Job job) override;
  void after(double seconds, Job job) override;
  const std::string& label() const override { return label_; }

  // The fast path for internal machinery: posts any callable, move-only ones
  // included, without wrapping it in a std::function. Same guarantees as
  // async().
  template <class F>
  void post(F&& job) {
    asio::post(context_, std::forward<F>(job));
  }

  // Like post(), for the job that carries on the calling job's work, posted
  // as that job's very last act. From a worker of this pool the job is queued
  // when the calling job returns, without waking another worker: this worker
  // normally runs it next, on a warm cache, and a chain of such jobs does not
  // bounce between threads (asio's continuation hint). The calling job must
  // not block or run anything long after it, since no other worker sees the
  // job until the caller returns. From any other thread it is post().
  template <class F>
  void defer(F&& job) {
    asio::defer(context_, std::forward<F>(job));
  }

  // The io_context that the workers drain, for asio timers and strands bound
  // to this pool.
  asio::io_context& context() { return context_; }

  // True on the workers of this pool.
  bool isWorkerThread() const;

  // The pool whose worker is the calling thread, or null.
  static DispatchConcurrentQueue* current();

  // Workers alive now (base and extra) and workers inside a blocking scope.
  int threadCount() const;
  int blockedCount() const;

  // The process-wide pools behind DispatchQueue::defaultPriority() and
  // DispatchQueue::background().
  static DispatchConcurrentQueue& defaultPriorityPool();
  static DispatchConcurrentQueue& backgroundPool();

 private:
  friend class DispatchBlockingScope;

  void beginBlocking();
  void endBlocking();
  void startWorkerLocked(bool extra);  // requires lock_
  void runWorker(bool extra);
  bool shouldRetireLocked() const;  // requires lock_

  const std::string label_;
  const int baseThreads_;
  const int maxThreads_;
  const bool lowPriority_;

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning_;

  mutable std::mutex lock_;
  std::vector<std::thread> workers_;  // guarded by lock_
  int threads_ = 0;                   // guarded by lock_
  int blocked_ = 0;                   // guarded by lock_
  bool stopping_ = false;             // guarded by lock_
};

}  // namespace humvolt
