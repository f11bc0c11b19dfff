#pragma once

#include <string>

namespace humvolt {

// A named bundle image: the name it was asked for and the file behind it.
struct Image {
  std::string name;
  std::string path;
  bool operator==(const Image&) const = default;
};

}  // namespace humvolt
