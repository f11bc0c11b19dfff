// Every test of this suite keeps the client's files (local ids among them)
// in one private directory.
#include "tests/support/PrivateHome.hpp"

namespace humvolt {
namespace {

const bool gHomeSet = UsePrivateHome();

}  // namespace
}  // namespace humvolt
