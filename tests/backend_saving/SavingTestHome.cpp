// Every test of this suite keeps the client's files (queued commands, local
// ids) in one private directory.
#include "tests/support/PrivateHome.hpp"

namespace humvolt {
namespace {

const bool gHomeSet = UsePrivateHome();

}  // namespace
}  // namespace humvolt
