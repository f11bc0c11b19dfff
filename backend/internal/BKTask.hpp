#pragma once

#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "backend/internal/BKError.hpp"

namespace humvolt {

class BKTask;
using BKTaskPtr = std::shared_ptr<BKTask>;

// The outcome of an asynchronous backend operation: a result, a BKError, an
// exception, or cancellation, with continuations that run when it completes.
//
// Guarantees:
//  - A task completes exactly once; its outcome never changes afterwards.
//  - Continuations never run synchronously: not inside continueWith(), not
//    inside the call that completes the task. Each runs as its own job on the
//    default-priority concurrent queue (DispatchQueue::defaultPriority()), so
//    continuations of one task may run in parallel with each other.
//  - Nothing user-supplied runs under a lock: a task has none, its state is
//    one atomic word.
//
// Results are type-erased (std::any): an empty std::any is nil. Continuations
// return std::any too; a continuation that returns a BKTaskPtr is unwrapped:
// its task's outcome becomes the outcome of the task continueWith() returned.
// Read a typed result with resultAs<T>():
//
//   BKTaskPtr lengths =
//       fetchNameAsync()->onSuccess([](const BKTaskPtr& task) -> std::any {
//         return task->resultAs<std::string>().size();   // plain value
//       });
//   BKTaskPtr chained = lengths->continueWith([](const BKTaskPtr& task) -> std::any {
//     if (task->error()) return BKTask::taskWithResult(std::string("fallback"));
//     return {};                                           // nil
//   });
//   std::optional<BKError> error;
//   std::any value = chained->waitForResult(&error);
//
// Ownership: tasks are held by BKTaskPtr (std::shared_ptr); a task keeps its
// pending continuations, and what they capture, alive until it completes.
// A task that nobody holds any more is freed even when incomplete; the
// continuations that waited on it are freed with it and never run.
// Thread-safe: every member may be called from any thread. The blocking
// waits log a warning when called on the main thread, and count as a
// DispatchBlockingScope so that a queued job may wait on work queued after it.
//
// (Aligned to 16 bytes, which also puts a task with its shared_ptr control
// block just above the 128-byte chunks that glibc keeps in last-in-first-out
// "fast bins": measured on a 100,000-step chain, chunks from those lists
// make building the next chain chase cold pointers, while larger chunks
// coalesce when freed and are handed out again in address order.)
class alignas(16) BKTask : public std::enable_shared_from_this<BKTask> {
 public:
  // Takes the completed antecedent; returns nil ({}), a value, or a BKTaskPtr.
  using Continuation = std::function<std::any(const BKTaskPtr& task)>;
  using ResultCallback =
      std::function<void(const std::any& result, const std::optional<BKError>& error)>;
  using BoolCallback = std::function<void(bool value, const std::optional<BKError>& error)>;

  // An incomplete task. Producers normally use BKTaskCompletionSource.
  // (Defined out of line so that make_shared does not zero the whole object
  // before the members initialise themselves.)
  BKTask();
  ~BKTask();
  BKTask(const BKTask&) = delete;
  BKTask& operator=(const BKTask&) = delete;

  static BKTaskPtr taskWithResult(std::any result);
  static BKTaskPtr taskWithError(BKError error);
  static BKTaskPtr taskWithException(std::exception_ptr exception);
  static BKTaskPtr cancelledTask();

  // Completes with nil once every task in `tasks` has completed, whatever
  // their outcomes; at once for an empty list. Never fails or is cancelled.
  static BKTaskPtr whenAll(const std::vector<BKTaskPtr>& tasks);

  // Completes with nil after `milliseconds`, from the default-priority
  // concurrent queue (never synchronously, not even for 0).
  static BKTaskPtr delay(int64_t milliseconds);

  // Readers. The outcome never changes once the task has completed, so they
  // take no lock. result() is nil unless the task succeeded.
  std::any result() const;
  std::optional<BKError> error() const;
  std::exception_ptr exception() const;
  bool isCancelled() const;
  bool isCompleted() const;

  // The result when it holds a T, otherwise a value-initialised T (an empty
  // shared_ptr, 0, ""), like reading a nil object.
  template <class T>
  T resultAs() const {
    if (const T* value = std::any_cast<T>(successfulResult())) return *value;
    return T{};
  }
  template <class T>
  bool resultIs() const {
    return std::any_cast<T>(successfulResult()) != nullptr;
  }
  // The result's truth value: a bool, or a number (plain, BKNumber or a
  // number BKValue) other than zero; nil and anything else read as false.
  bool resultBoolValue() const;

  // Complete the task. The raising forms throw
  // BKInternalInconsistencyException when it has already completed
  // ("Cannot set the result on a completed task." etc.); the try forms
  // return false instead and change nothing.
  void setResult(std::any result);
  void setError(BKError error);
  void setException(std::exception_ptr exception);
  void cancel();
  bool trySetResult(std::any result);
  bool trySetError(BKError error);
  bool trySetException(std::exception_ptr exception);
  bool trySetCancelled();

  // Runs `block` with this task once it has completed, whatever the outcome,
  // and returns a task for the block's outcome: its return value, the outcome
  // of the task it returned, or the exception it threw.
  BKTaskPtr continueWith(Continuation block);

  // Like continueWith(), but only for success: an error, exception or
  // cancellation passes to the returned task without calling `block`.
  BKTaskPtr onSuccess(Continuation block);

  // Blocks until the task has completed.
  void waitUntilFinished();
  // Blocks until the task has completed or `seconds` have passed; true when
  // it has completed. No time (zero, negative, NaN) only looks; a time too
  // long for the clock (from about 31 years on) waits without a deadline.
  bool waitUntilFinishedFor(double seconds);

  // Waits, then: cancelled → nil (`error` untouched); exception → rethrown
  // here; error → stored in `*error` when given, nil returned; else result.
  std::any waitForResult(std::optional<BKError>* error = nullptr);

  // Calls `callback` on the main queue with (result, error) once this task
  // has completed; a cancelled task calls nothing, and a task with an
  // exception rethrows it on the main thread instead. Returns a task that
  // completes with nil after the callback has run, or this task itself when
  // `callback` is empty.
  BKTaskPtr thenCallBackOnMainThreadAsync(ResultCallback callback);
  // The same with the result's truth value (resultBoolValue()).
  BKTaskPtr thenCallBackOnMainThreadWithBoolValueAsync(BoolCallback callback);

 private:
  enum class Outcome : uint8_t { kNone, kResult, kError, kException, kCancelled };
  class StepJob;

  // A waiter is named by a word: its address (tasks are aligned to 16 bytes,
  // which leaves the low bits free) and two flags, so that a completing task
  // learns what to do with its waiter without touching it.
  static constexpr uintptr_t kRunsInline = 2;  // a whenCompleted() callback
  static constexpr uintptr_t kHasOlder = 4;    // the waiter's nextWaiter_ names another
  static constexpr uintptr_t kAddressMask = ~uintptr_t{7};
  // state_ when it names no waiter.
  static constexpr uintptr_t kClaimed = 1;                // a completer is storing the outcome
  static constexpr uintptr_t kCompleted = ~uintptr_t{0};  // all bits: no waiter's word

  // The outcome, once it is visible to this thread; kNone before.
  Outcome completedOutcome() const;
  // &result_ when the task succeeded, else null.
  const std::any* successfulResult() const;

  // Completes with `outcome`, whose value (the result, a BKError or an
  // exception_ptr) is `value`; false when another completion came first.
  // `self` is an owning pointer to this task when the caller has one to
  // give away (it then goes to the last waiter), else null.
  bool complete(Outcome outcome, std::any&& value, BKTaskPtr self);
  // Completes with the outcome of the completed task `other`.
  bool completeLike(const BKTask& other, BKTaskPtr self);
  // Calls `callback` with this task once it has completed: on this thread at
  // once when it already has, else on the completing thread. `callback` must
  // only schedule work or complete other tasks; what it returns is ignored. It
  // does not capture this task (it is handed it), so an abandoned incomplete
  // task is still freed.
  void whenCompleted(Continuation callback);

  // Pushes `waiter`, which holds itself through its keepWaiting_, on
  // state_'s list; false when this task has already completed.
  bool addWaiter(BKTask* waiter, uintptr_t flags);
  // Runs what the waiter named by `word` waits with: a whenCompleted()
  // callback at once, a continueWith() step as a job.
  static void release(uintptr_t word, BKTaskPtr&& antecedent);
  // Posts the job of one continueWith() step: it takes `next`'s
  // keepWaiting_, runs next->step_ on the completed antecedent and completes
  // `next` with what that produced. The job carries an owning pointer and a
  // plain one, like any small job on the pool.
  static void schedule(BKTaskPtr&& antecedent, BKTask* next);
  static void runContinuation(const BKTaskPtr& antecedent, BKTaskPtr&& next);
  // In a chain, the step waiting on `task` most likely runs right after
  // task's own, and was built long before: start loading it into the cache
  // while task's step runs.
  static void prefetchStepAfter(const BKTask& task);
  // The blocking waits: until completion, or at most `seconds` when given.
  bool blockUntilCompleted(std::optional<double> seconds);

  // The whole synchronisation of a task is this word: while it is
  // incomplete, the newest waiter's word (each waiter names the one added
  // before it in its nextWaiter_); while its one completer moves the outcome
  // in, kClaimed; then kCompleted. Completing takes the waiters and claims
  // the word with one compare-and-swap, stores the outcome, then stores
  // kCompleted (release); readers that see kCompleted (acquire) see the
  // outcome, and a waiter added meanwhile waits for it (a few instructions).
  std::atomic<uintptr_t> state_{0};
  // While this task waits on another: the word of the waiter added before it
  // (when its word has kHasOlder), and the reference that keeps it alive
  // until its job or its callback takes it.
  uintptr_t nextWaiter_ = 0;
  BKTaskPtr keepWaiting_;
  Outcome outcome_ = Outcome::kNone;  // written once, by the claiming completer
  // The block of the continueWith() step that completes this task, or the
  // callback of a whenCompleted() waiter: set before the task is handed to
  // anyone, then touched only by the step's one job.
  Continuation step_;
  // The result, the BKError or the exception_ptr, as outcome_ says.
  std::any result_;
};

// Logs "Warning: A long-running Backend operation is being executed on the
// main thread. ..." Never inlined, so that a debugger can break on it.
void warnBackendOperationOnMainThread();

}  // namespace humvolt
