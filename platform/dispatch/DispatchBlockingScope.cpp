#include "platform/dispatch/DispatchBlockingScope.hpp"

#include "platform/dispatch/DispatchConcurrentQueue.hpp"

namespace humvolt {
namespace {

// Depth of nested scopes on this thread; only the outermost one counts.
thread_local int tBlockingDepth = 0;

}  // namespace

DispatchBlockingScope::DispatchBlockingScope() : pool_(nullptr) {
  if (tBlockingDepth++ > 0) return;
  pool_ = DispatchConcurrentQueue::current();
  if (pool_ != nullptr) pool_->beginBlocking();
}

DispatchBlockingScope::~DispatchBlockingScope() {
  --tBlockingDepth;
  if (pool_ != nullptr) pool_->endBlocking();
}

}  // namespace humvolt
