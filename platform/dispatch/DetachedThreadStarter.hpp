#pragma once

#include "platform/dispatch/ThreadStarter.hpp"

namespace humvolt {

// Starts each job on a new detached std::thread. The job must not rely on
// anything that ends before it does. Thread-safe.
class DetachedThreadStarter final : public ThreadStarter {
 public:
  void detachNewThread(std::function<void()> job) override;
};

}  // namespace humvolt
