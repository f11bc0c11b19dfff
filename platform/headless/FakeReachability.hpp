#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/services/NetworkReachability.hpp"

namespace humvolt {

// Reachability that tests set: the same flags for every address and host
// (reachable by default), or unreadable flags. Counts the queries.
// Thread-safe.
class FakeReachability final : public NetworkReachability {
 public:
  std::optional<std::uint32_t> flagsForAddress(const std::string&) override { return answer(); }
  std::optional<std::uint32_t> flagsForHostName(const std::string&) override { return answer(); }

  void setFlags(std::uint32_t flags) {
    flags_ = flags;
    readable_ = true;
  }
  void setUnreadable() { readable_ = false; }
  int queryCount() const { return queries_; }

 private:
  std::optional<std::uint32_t> answer() {
    ++queries_;
    if (!readable_) return std::nullopt;
    return flags_.load();
  }

  std::atomic<std::uint32_t> flags_{kReachabilityReachable};
  std::atomic<bool> readable_{true};
  std::atomic<int> queries_{0};
};

}  // namespace humvolt
