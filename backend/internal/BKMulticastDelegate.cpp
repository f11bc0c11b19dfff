/*
 * Keeps callbacks with increasing ids in a vector and calls them in subscription order when
 * invoked.
 */
#include "backend/internal/BKMulticastDelegate.hpp"

#include <algorithm>

namespace humvolt {

BKMulticastDelegate::SubscriptionId BKMulticastDelegate::subscribe(Callback callback) {
  // Ids start at 1 and only increase, so an instance never gives one out twice.
  SubscriptionId id = nextId_++;
  callbacks_.emplace_back(id, std::move(callback));
  return id;
}

void BKMulticastDelegate::unsubscribe(SubscriptionId id) {
  auto found = std::find_if(callbacks_.begin(), callbacks_.end(),
                            [id](const auto& entry) { return entry.first == id; });
  if (found != callbacks_.end()) callbacks_.erase(found);
}

void BKMulticastDelegate::invoke(const std::any& result,
                                 const std::optional<BKError>& error) const {
  // Iterating over a copy keeps the loop valid when a callback subscribes or unsubscribes.
  std::vector<std::pair<SubscriptionId, Callback>> snapshot = callbacks_;
  for (const auto& entry : snapshot) {
    // An empty callback is skipped.
    if (entry.second) entry.second(result, error);
  }
}

void BKMulticastDelegate::clear() { callbacks_.clear(); }

}  // namespace humvolt
