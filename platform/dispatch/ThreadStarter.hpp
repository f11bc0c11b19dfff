#pragma once

#include <functional>

namespace humvolt {

// Starts detached threads (the platform's detachNewThread). A started job
// runs on its own new thread, never on the caller's; nobody joins it.
// Thread-safe.
class ThreadStarter {
 public:
  virtual ~ThreadStarter() = default;
  virtual void detachNewThread(std::function<void()> job) = 0;
};

}  // namespace humvolt
