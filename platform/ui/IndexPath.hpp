#pragma once

#include <cstdint>

namespace humvolt {

// A row of a sectioned table.
struct IndexPath {
  std::int64_t section = 0;
  std::int64_t row = 0;
  bool operator==(const IndexPath&) const = default;
};

}  // namespace humvolt
