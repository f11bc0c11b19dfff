/*
 * Keeps defaults in a map behind one mutex. store() writes or erases a key, load() reads it and
 * snapshot() copies the whole map. synchronize() has nothing to flush, so it only counts the call
 * and always succeeds.
 */
#include "platform/headless/MemoryUserDefaults.hpp"

namespace humvolt {

bool MemoryUserDefaults::synchronize() {
  std::lock_guard<std::mutex> hold(lock_);
  ++synchronizeCount_;
  return true;
}

int MemoryUserDefaults::synchronizeCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return synchronizeCount_;
}

std::map<std::string, DefaultsValue> MemoryUserDefaults::snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return values_;
}

std::optional<DefaultsValue> MemoryUserDefaults::load(const std::string& key) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void MemoryUserDefaults::store(const std::string& key, std::optional<DefaultsValue> value) {
  std::lock_guard<std::mutex> hold(lock_);
  if (value) {
    // A value replaces any earlier one for the key. An empty optional removes the key, so a later
    // load() returns nullopt.
    values_[key] = std::move(*value);
  } else {
    values_.erase(key);
  }
}

}  // namespace humvolt
