#pragma once

#include <memory>

#include "platform/dispatch/MainQueue.hpp"

namespace humvolt {

// The installed platform's main queue (null when none), for threads that
// run while another one may install a new platform: Platform::current() is
// only for the thread that installs, or once installing is over. Any thread.
std::shared_ptr<MainQueue> InstalledMainQueue();

}  // namespace humvolt
