#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "platform/ui/NetworkActivityIndicator.hpp"

namespace humvolt {

// Records every change of the network-activity indicator with the main
// queue's clock at that moment, so tests can tell when it went on and off.
// Only changes are recorded: setting the state it already has adds nothing.
//
// Written on the main thread; a test may read it from any thread (the
// record is guarded by lock_).
class RecordingNetworkActivityIndicator final : public NetworkActivityIndicator {
 public:
  struct Change {
    bool visible;
    double time;  // main-queue clock; 0 when no main queue is installed
  };

  void setVisible(bool visible) override;
  bool isVisible() const override;

  std::vector<Change> changes() const;

 private:
  mutable std::mutex lock_;
  bool visible_ = false;          // guarded by lock_
  std::vector<Change> changes_;   // guarded by lock_
};

}  // namespace humvolt
