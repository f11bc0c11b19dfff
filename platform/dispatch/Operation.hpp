#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace humvolt {

class OperationQueueState;

// One unit of work for an OperationQueue, with dependencies and cancellation.
//
// Life cycle: pending → executing → finished; finished is final. An operation
// is ready when it is cancelled or when every dependency has finished (a
// cancelled or failed dependency counts once it has finished). A queue starts
// only ready operations.
//
// Two kinds:
//  - Synchronous (the default start()): when cancelled before it starts it
//    finishes without calling main(); otherwise start() marks it executing,
//    calls main() and marks it finished. An exception out of main() is logged
//    ("Uncaught exception in operation: %s") and the operation finishes.
//  - Asynchronous: a subclass overrides start() to call markExecuting(), begin
//    its work and return; it calls markFinished() when the work ends, from any
//    thread. Its queue slot stays taken until then. One whose start() only
//    hands the work to another thread and returns at once may say so
//    (startsOnAnyThread()); its queue then starts it on the thread that made
//    it startable (the one adding it, or finishing what it waited for)
//    instead of waking a pool worker just to pass the work on.
//
// Ownership: held by std::shared_ptr (create with std::make_shared). An
// operation keeps its dependencies alive. All members are thread-safe.
class Operation : public std::enable_shared_from_this<Operation> {
 public:
  Operation() = default;
  virtual ~Operation() = default;

  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Runs the operation on the calling thread (queues call it on a worker of
  // the default-priority pool, or see startsOnAnyThread()). Calling it on an
  // operation that has already started does nothing.
  virtual void start();

  // True when start() may run on any thread: it never blocks and only hands
  // the work on (see above). Queues ask it once, when they start it.
  virtual bool startsOnAnyThread() const { return false; }

  // The work of a synchronous operation. Long work should look at
  // isCancelled() now and then and return early.
  virtual void main() {}

  // Sets the cancelled flag. It does not stop a running operation; a pending
  // one becomes ready and, started, finishes at once without its work.
  virtual void cancel();

  bool isCancelled() const;
  bool isExecuting() const;
  bool isFinished() const;
  bool isReady() const;

  // `dependency` must finish before this operation may start. Dependencies may
  // sit on other queues or on none. Add them before adding this operation to
  // a queue. Adding one twice, or this operation itself, does nothing.
  void addDependency(const std::shared_ptr<Operation>& dependency);
  void removeDependency(const std::shared_ptr<Operation>& dependency);
  std::vector<std::shared_ptr<Operation>> dependencies() const;

  // Runs once, asynchronously on the default-priority queue, after the
  // operation has finished; then it is dropped, so that the operation and
  // what the block captures do not keep each other alive.
  void setCompletionBlock(std::function<void()> block);

  // Blocks until the operation has finished (a DispatchBlockingScope wait).
  void waitUntilFinished();

 protected:
  // For asynchronous subclasses. markExecuting() moves a pending operation to
  // executing and returns true; otherwise it changes nothing and returns
  // false. markFinished() moves a pending or executing operation to finished
  // (only the first call counts) and tells its queue, its dependents and its
  // waiters.
  bool markExecuting();
  void markFinished();

 private:
  friend class OperationQueueState;

  enum class State { kPending, kExecuting, kFinished };

  // Calls `observer` once when this operation finishes, at once when it has.
  void whenFinished(std::function<void()> observer);
  // Tells this operation's queue that it may have become ready.
  void readinessMayHaveChanged();

  mutable std::mutex lock_;
  std::condition_variable finished_;
  State state_ = State::kPending;                         // guarded by lock_
  bool cancelled_ = false;                                // guarded by lock_
  std::vector<std::shared_ptr<Operation>> dependencies_;  // guarded by lock_
  std::vector<std::function<void()>> finishObservers_;    // guarded by lock_
  std::function<void()> completionBlock_;                 // guarded by lock_
  std::shared_ptr<OperationQueueState> queue_;            // guarded by lock_
};

}  // namespace humvolt
