/*
 * Each job gets its own std::thread, which is detached at once and never joined.
 */
#include "platform/dispatch/DetachedThreadStarter.hpp"

#include <thread>

namespace humvolt {

void DetachedThreadStarter::detachNewThread(std::function<void()> job) {
  std::thread(std::move(job)).detach();
}

}  // namespace humvolt
