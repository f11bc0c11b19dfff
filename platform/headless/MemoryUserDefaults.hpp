#pragma once

#include <map>
#include <mutex>

#include "platform/services/UserDefaults.hpp"

namespace humvolt {

// User defaults held in memory only: the headless store for tests. It counts
// synchronize() calls so tests can check that a writer syncs. Thread-safe.
class MemoryUserDefaults final : public UserDefaults {
 public:
  bool synchronize() override;
  int synchronizeCount() const;
  std::map<std::string, DefaultsValue> snapshot() const;

 protected:
  std::optional<DefaultsValue> load(const std::string& key) const override;
  void store(const std::string& key, std::optional<DefaultsValue> value) override;

 private:
  mutable std::mutex lock_;
  std::map<std::string, DefaultsValue> values_;  // guarded by lock_
  int synchronizeCount_ = 0;                     // guarded by lock_
};

}  // namespace humvolt
