#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "backend/internal/BKKeyValueCacheEntry.hpp"

namespace humvolt {

// The memory tier of BKKeyValueCache: a bounded map from key to entry that
// drops its least recently used entries once the keys and values it holds
// exceed a byte budget, and can be emptied at any time. Callers must treat
// every entry as possibly gone.
//
// Thread-safe: every method may be called from any thread.
class BKKeyValueCacheMemoryTier {
 public:
  static constexpr std::size_t kDefaultMaxBytes = 16 * 1024 * 1024;

  explicit BKKeyValueCacheMemoryTier(std::size_t maxBytes = kDefaultMaxBytes)
      : maxBytes_(maxBytes) {}

  // The entry for `key`, marking it most recently used.
  std::optional<BKKeyValueCacheEntry> get(const std::string& key);
  void set(const std::string& key, BKKeyValueCacheEntry entry);
  void remove(const std::string& key);
  void clear();

  std::size_t count() const;
  std::size_t bytes() const;

 private:
  using Item = std::pair<std::string, BKKeyValueCacheEntry>;

  static std::size_t Cost(const Item& item) { return item.first.size() + item.second.value.size(); }
  void eraseLocked(std::list<Item>::iterator it);  // requires lock_

  const std::size_t maxBytes_;
  mutable std::mutex lock_;
  std::list<Item> items_;  // guarded by lock_; most recently used first
  std::unordered_map<std::string, std::list<Item>::iterator> index_;  // guarded by lock_
  std::size_t bytes_ = 0;                                             // guarded by lock_
};

}  // namespace humvolt
