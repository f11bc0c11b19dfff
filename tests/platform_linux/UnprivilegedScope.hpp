#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

namespace humvolt {

// Root reads and writes any file whatever its mode, so a test of
// "permission denied" runs as nobody while this lives. Temp dirs are
// private to their owner, so nobody is refused there. active() is false
// when privileges could not be dropped (the test should then skip).
class UnprivilegedScope {
 public:
  UnprivilegedScope() {
    if (::geteuid() != 0) {
      active_ = true;
      return;
    }
    dropped_ = ::seteuid(kNobody) == 0;
    active_ = dropped_;
  }
  ~UnprivilegedScope() {
    if (dropped_) {
      EXPECT_EQ(::seteuid(0), 0);
    }
  }
  UnprivilegedScope(const UnprivilegedScope&) = delete;
  UnprivilegedScope& operator=(const UnprivilegedScope&) = delete;

  bool active() const { return active_; }

 private:
  static constexpr uid_t kNobody = 65534;
  bool dropped_ = false;
  bool active_ = false;
};

}  // namespace humvolt
