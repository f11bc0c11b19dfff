// Every test of this suite keeps the client's files (queued commands, local
// ids) in one private directory, set before main() so that process-wide
// services made on first use never reach the real home.
#include <cstdlib>

#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

const bool gHomeSet = [] {
  static TempDir home;  // removed at exit
  ::setenv("HUMVOLT_HOME", home.path().c_str(), 1);
  return true;
}();

}  // namespace
}  // namespace humvolt
