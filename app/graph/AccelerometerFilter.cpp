#include "app/graph/AccelerometerFilter.hpp"

#include <algorithm>
#include <cmath>

namespace humvolt {
namespace {

double Norm(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

}  // namespace

void AccelerometerFilter::addSample(double x, double y, double z) { setOutput(x, y, z); }

double AccelerometerFilter::adaptiveWeight(double x, double y, double z) const {
  double change = std::fabs(Norm(x_, y_, z_) - Norm(x, y, z));
  return std::clamp(change / kMinStep - 1.0, 0.0, 1.0);
}

}  // namespace humvolt
