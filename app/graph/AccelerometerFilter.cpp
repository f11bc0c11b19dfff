#include "app/graph/AccelerometerFilter.hpp"

#include <algorithm>
#include <cmath>

namespace humvolt {
namespace {

double Norm(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

}  // namespace

bool AccelerometerFilter::isMeasurement(double x, double y, double z) {
  // NaN and infinite components make the sum NaN or infinite as well.
  return std::isfinite(x * x + y * y + z * z);
}

void AccelerometerFilter::addSample(double x, double y, double z) { setOutput(x, y, z); }

double AccelerometerFilter::adaptiveWeight(double x, double y, double z) const {
  double change = std::fabs(Norm(x_, y_, z_) - Norm(x, y, z));
  // A change too large to measure (the high-pass output's length can exceed
  // a double's range) is a real change, never NaN.
  if (!(change < 2 * kMinStep)) return 1.0;
  return std::clamp(change / kMinStep - 1.0, 0.0, 1.0);
}

}  // namespace humvolt
