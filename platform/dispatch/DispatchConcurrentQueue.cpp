/*
 * Runs jobs on a pool of threads that all drain one io_context. Base workers run the context until
 * it stops. Extra workers are started by beginBlocking() when blocked workers leave too few free;
 * each takes one job or one idle period at a time and retires when shouldRetireLocked() allows.
 * The worker vector and the thread counts are shared under lock_. The destructor sets stopping_
 * before it stops the context, so that no worker retires while it joins them.
 */
#include "platform/dispatch/DispatchConcurrentQueue.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <memory>

#include "platform/Log.hpp"

namespace humvolt {
namespace {

// How long an extra worker stays idle before it retires.
constexpr auto kExtraWorkerIdleTime = std::chrono::seconds(2);

// Set by each worker when it starts, and read by current(), isWorkerThread() and
// DispatchBlockingScope.
thread_local DispatchConcurrentQueue* tCurrentPool = nullptr;

int DefaultThreadCount() {
  unsigned hardware = std::thread::hardware_concurrency();
  return std::max(2, static_cast<int>(hardware));
}

// Must be called inside a catch handler: the bare throw rethrows the exception being handled so
// that its message can be read.
void LogUncaughtException(const std::string& label) {
  try {
    throw;
  } catch (const std::exception& error) {
    PlatformLog("Uncaught exception in a job on queue %s: %s", label.c_str(), error.what());
  } catch (...) {
    PlatformLog("Uncaught exception in a job on queue %s: %s", label.c_str(), "unknown exception");
  }
}

}  // namespace

// maxThreads_ is at least baseThreads_: Options{.baseThreads = 4, .maxThreads = 1} gives 4 base
// workers and no room for extras.
DispatchConcurrentQueue::DispatchConcurrentQueue(Options options)
    : label_(std::move(options.label)),
      baseThreads_(options.baseThreads > 0 ? options.baseThreads : DefaultThreadCount()),
      maxThreads_(std::max(options.maxThreads, baseThreads_)),
      lowPriority_(options.lowPriority),
      keepRunning_(asio::make_work_guard(context_)) {
  std::lock_guard<std::mutex> hold(lock_);
  for (int i = 0; i < baseThreads_; ++i) startWorkerLocked(/*extra=*/false);
}

DispatchConcurrentQueue::~DispatchConcurrentQueue() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // stopping_ is set first so that an extra worker waking from run_one_for returns to be joined
    // instead of detaching itself.
    stopping_ = true;
  }
  // Dropping the work guard and stopping the context make run() return in the base workers; jobs
  // not yet started are left undone.
  keepRunning_.reset();
  context_.stop();
  {
    std::lock_guard<std::mutex> hold(lock_);
    workers.swap(workers_);
  }
  // Joined outside lock_, because extra workers take lock_ after every job and would wait on it
  // forever.
  for (std::thread& worker : workers) worker.join();
}

void DispatchConcurrentQueue::async(Job job) { post(std::move(job)); }

void DispatchConcurrentQueue::after(double seconds, Job job) {
  // Written as !(seconds > 0) so that NaN also goes to post() at once.
  if (!(seconds > 0)) {
    post(std::move(job));
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(
      context_, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(seconds)));
  // The handler holds the timer, keeping it alive until it fires; an error code skips the job.
  timer->async_wait([timer, job = std::move(job)](const std::error_code& error) {
    if (!error) job();
  });
}

bool DispatchConcurrentQueue::isWorkerThread() const { return tCurrentPool == this; }

DispatchConcurrentQueue* DispatchConcurrentQueue::current() { return tCurrentPool; }

int DispatchConcurrentQueue::threadCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return threads_;
}

int DispatchConcurrentQueue::blockedCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return blocked_;
}

void DispatchConcurrentQueue::beginBlocking() {
  std::lock_guard<std::mutex> hold(lock_);
  ++blocked_;
  // Example: 4 base workers, none blocked; one blocks, 4 - 1 = 3 free is below 4, so a fifth
  // worker starts. Once stopping has begun, no worker is started.
  if (!stopping_ && threads_ - blocked_ < baseThreads_ && threads_ < maxThreads_) {
    startWorkerLocked(/*extra=*/true);
  }
}

void DispatchConcurrentQueue::endBlocking() {
  std::lock_guard<std::mutex> hold(lock_);
  --blocked_;
}

bool DispatchConcurrentQueue::shouldRetireLocked() const {
  // With 5 workers of which 1 is blocked, 5 - 1 = 4 is not above 4 base, so nothing retires; once
  // the blocked one resumes, 5 - 0 > 4 and the first extra worker to check retires.
  return stopping_ || threads_ - blocked_ > baseThreads_;
}

void DispatchConcurrentQueue::startWorkerLocked(bool extra) {
  ++threads_;
  workers_.emplace_back([this, extra] { runWorker(extra); });
}

void DispatchConcurrentQueue::runWorker(bool extra) {
  tCurrentPool = this;
  if (lowPriority_) {
    // Per-thread nice value on Linux; failure just leaves the default.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
  }
  if (!extra) {
    for (;;) {
      // An exception escapes run(); restarting it goes on with the remaining jobs, and run()
      // returns normally only once the context is stopped.
      try {
        context_.run();
        break;  // stopped
      } catch (...) {
        LogUncaughtException(label_);
      }
    }
    return;  // base workers are joined by the destructor
  }
  for (;;) {
    try {
      // Returns after one job, or after the idle time with none, so the retire check runs between
      // jobs.
      context_.run_one_for(kExtraWorkerIdleTime);
    } catch (...) {
      LogUncaughtException(label_);
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return;  // the destructor joins it
    if (shouldRetireLocked()) {
      // Detached, a retired worker needs no join; it touches nothing of the
      // pool after this lock is released.
      --threads_;
      // The worker finds its own entry by thread id while holding lock_.
      auto self = std::find_if(workers_.begin(), workers_.end(), [](const std::thread& worker) {
        return worker.get_id() == std::this_thread::get_id();
      });
      self->detach();
      workers_.erase(self);
      // A job deferred by its last job is queued without a wake-up, for this
      // worker to take next; wake another worker to take it instead.
      post([] {});
      return;
    }
  }
}

DispatchConcurrentQueue& DispatchConcurrentQueue::defaultPriorityPool() {
  // Never deleted, so its workers are never joined.
  static DispatchConcurrentQueue* pool =
      new DispatchConcurrentQueue(Options{.label = "humvolt.queue.default"});
  return *pool;
}

DispatchConcurrentQueue& DispatchConcurrentQueue::backgroundPool() {
  static DispatchConcurrentQueue* pool = new DispatchConcurrentQueue(
      Options{.label = "humvolt.queue.background", .lowPriority = true});
  return *pool;
}

}  // namespace humvolt
