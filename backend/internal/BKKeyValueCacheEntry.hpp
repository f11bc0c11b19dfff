#pragma once

#include <cstdint>
#include <string>

namespace humvolt {

// One value of the key-value cache's memory tier with the time it was made
// (whole seconds since 1970). A plain value.
struct BKKeyValueCacheEntry {
  std::string value;
  std::int64_t creationTime = 0;
};

}  // namespace humvolt
