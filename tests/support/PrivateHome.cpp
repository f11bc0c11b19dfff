#include "tests/support/PrivateHome.hpp"

#include <cstdlib>

#include "tests/support/TempDir.hpp"

namespace humvolt {

bool UsePrivateHome() {
  static TempDir home;  // removed at exit
  ::setenv("HUMVOLT_HOME", home.path().c_str(), 1);
  return true;
}

}  // namespace humvolt
