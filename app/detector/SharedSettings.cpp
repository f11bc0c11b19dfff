#include "app/detector/SharedSettings.hpp"

namespace humvolt {

SharedSettings& SharedSettings::shared() {
  static SharedSettings settings;
  return settings;
}

}  // namespace humvolt
