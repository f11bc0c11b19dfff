#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "backend/internal/BKError.hpp"

namespace humvolt {

// Fans one outcome (result, error) out to several waiting callers.
//
// invoke() calls every subscribed closure in subscription order over a
// snapshot of the list taken first, so closures may subscribe or unsubscribe
// while it runs (the change shows from the next invoke()).
//
// Not thread-safe: it takes no lock; its owner guards it.
class BKMulticastDelegate {
 public:
  using Callback = std::function<void(const std::any& result, const std::optional<BKError>& error)>;
  using SubscriptionId = uint64_t;

  // Appends a copy of `callback`; the id unsubscribes it.
  SubscriptionId subscribe(Callback callback);
  // Removes that subscription; an unknown id does nothing.
  void unsubscribe(SubscriptionId id);
  void invoke(const std::any& result, const std::optional<BKError>& error) const;
  void clear();

  size_t size() const { return callbacks_.size(); }

 private:
  std::vector<std::pair<SubscriptionId, Callback>> callbacks_;
  SubscriptionId nextId_ = 1;
};

}  // namespace humvolt
