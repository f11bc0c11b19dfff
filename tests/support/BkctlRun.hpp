#pragma once

#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/LoopbackBackend.hpp"

namespace humvolt {

// Runs the built bkctl with only the environment a test gives it: the
// account, the server's URL, a home directory of the test's own and a plain
// PATH.
ChildOutcome RunBkctl(const std::vector<std::string>& args, const std::string& server,
                      const std::string& home,
                      const std::string& applicationId = LoopbackBackend::kApplicationId,
                      const std::string& clientKey = LoopbackBackend::kClientKey);

}  // namespace humvolt
