#pragma once

namespace humvolt {

class DispatchConcurrentQueue;

// Marks a stretch in which the current thread waits on other queued work
// (a task, an operation, a sync() call, a condition that another job signals).
//
// When the current thread is a worker of a DispatchConcurrentQueue, the pool
// is told that one of its workers is blocked; it starts an extra worker if
// fewer than its base number would otherwise be free, so that queued work can
// still run and the wait can end. Without that, N blocked jobs on an N-thread
// pool would wait forever for work queued behind them. On any other thread
// the scope does nothing.
//
// Every blocking wait of the dispatch layer and of BKTask already holds one;
// code that waits by other means inside a queued job should wrap the wait:
//
//   {
//     DispatchBlockingScope blocking;
//     condition.wait(hold, [&] { return done; });
//   }
//
// Scopes nest (only the outermost one counts). Not copyable; lives on the
// stack of the waiting thread.
class DispatchBlockingScope {
 public:
  DispatchBlockingScope();
  ~DispatchBlockingScope();

  DispatchBlockingScope(const DispatchBlockingScope&) = delete;
  DispatchBlockingScope& operator=(const DispatchBlockingScope&) = delete;

 private:
  DispatchConcurrentQueue* pool_;  // the pool told of the wait, or null
};

}  // namespace humvolt
