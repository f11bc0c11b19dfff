/*
 * Keeps entries in a list ordered from most to least recently used, with a hash index from key to
 * list node so a lookup needs no scan. Every method takes lock_, and bytes_ always equals the sum
 * of key and value sizes of the listed items.
 */
#include "backend/internal/BKKeyValueCacheMemoryTier.hpp"

namespace humvolt {

std::optional<BKKeyValueCacheEntry> BKKeyValueCacheMemoryTier::get(const std::string& key) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  // Splicing moves the node to the front without copying it or invalidating the iterator stored in
  // index_.
  items_.splice(items_.begin(), items_, found->second);
  return found->second->second;
}

void BKKeyValueCacheMemoryTier::set(const std::string& key, BKKeyValueCacheEntry entry) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = index_.find(key);
  // A replaced key is erased first, so its old cost leaves bytes_ before the new one is added.
  if (found != index_.end()) eraseLocked(found->second);
  items_.emplace_front(key, std::move(entry));
  index_[key] = items_.begin();
  // With maxBytes_ 10, storing "b" with a 5-byte value beside "a" costing 10 gives 16, so "a" is
  // evicted, leaving 6.
  bytes_ += Cost(items_.front());
  // Never evict the entry just stored: the caller admitted it by size.
  while (bytes_ > maxBytes_ && items_.size() > 1) eraseLocked(std::prev(items_.end()));
}

void BKKeyValueCacheMemoryTier::remove(const std::string& key) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = index_.find(key);
  if (found != index_.end()) eraseLocked(found->second);
}

void BKKeyValueCacheMemoryTier::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  items_.clear();
  index_.clear();
  bytes_ = 0;
}

std::size_t BKKeyValueCacheMemoryTier::count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return items_.size();
}

std::size_t BKKeyValueCacheMemoryTier::bytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return bytes_;
}

// The cost is subtracted and the index entry erased while the node still exists, because both read
// the item that items_.erase destroys.
void BKKeyValueCacheMemoryTier::eraseLocked(std::list<Item>::iterator it) {
  bytes_ -= Cost(*it);
  index_.erase(it->first);
  items_.erase(it);
}

}  // namespace humvolt
