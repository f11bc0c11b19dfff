#pragma once

#include <functional>

namespace humvolt {

// Polls `condition` every few milliseconds until it holds or `seconds`
// pass; true when it held. For outcomes that other threads bring about.
bool Eventually(const std::function<bool()>& condition, double seconds = 20);

}  // namespace humvolt
