/*
 * Builds latitude/longitude points and measures great-circle distances between them. Every factory
 * goes through the two setters, so each way of making a point gets the same range check. The
 * dictionary form first checks that both values are numbers. Distances use the haversine formula
 * to get a central angle in radians, and the mile and kilometre forms scale that angle by a mean
 * Earth radius.
 */
#include "backend/BKGeoPoint.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "backend/internal/BKExceptions.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

// Degrees times pi over 180; for example, 180 gives pi and 90 gives pi/2.
double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

}  // namespace

std::shared_ptr<BKGeoPoint> BKGeoPoint::geoPoint() { return std::make_shared<BKGeoPoint>(); }

std::shared_ptr<BKGeoPoint> BKGeoPoint::geoPointWithLatitude(double latitude, double longitude) {
  auto point = std::make_shared<BKGeoPoint>();
  // Latitude is set first, so a bad latitude throws before the longitude is looked at.
  point->setLatitude(latitude);
  point->setLongitude(longitude);
  return point;
}

std::shared_ptr<BKGeoPoint> BKGeoPoint::geoPointWithDictionary(const BKMap& dictionary) {
  BKValue latitude = dictionary.get("latitude");
  BKValue longitude = dictionary.get("longitude");
  if (!latitude.isNumber()) {
    throw BKInvalidArgumentException(
        StringPrintf("invalid latitude type passed: %s", latitude.className()));
  }
  if (!longitude.isNumber()) {
    throw BKInvalidArgumentException(
        StringPrintf("invalid longitude type passed: %s", longitude.className()));
  }
  // Both types are checked before either value is used, so range errors can only come from the
  // setters.
  return geoPointWithLatitude(latitude.number().doubleValue(), longitude.number().doubleValue());
}

void BKGeoPoint::setLatitude(double latitude) {
  // Written as "not inside" so that NaN is refused too.
  if (!(latitude >= -90.0 && latitude < 90.0)) {
    throw BKInvalidArgumentException(
        StringPrintf("latitude out of range (expect [-90.0, 90.0): %f", latitude));
  }
  latitude_ = latitude;
}

void BKGeoPoint::setLongitude(double longitude) {
  // Uses the same negated test as setLatitude, so NaN also fails here.
  if (!(longitude >= -180.0 && longitude < 180.0)) {
    throw BKInvalidArgumentException(
        StringPrintf("longitude out of range (expect [-180.0, 180.0): %f", longitude));
  }
  longitude_ = longitude;
}

double BKGeoPoint::distanceInRadiansTo(const BKGeoPoint& point) const {
  double phi1 = Radians(latitude_);
  double phi2 = Radians(point.latitude_);
  double lambda1 = Radians(longitude_);
  double lambda2 = Radians(point.longitude_);
  double sinHalfPhi = std::sin((phi1 - phi2) / 2);
  double sinHalfLambda = std::sin((lambda1 - lambda2) / 2);
  // Haversine term. For (0,0) to (0,90), both phi are 0 and sinHalfLambda is sin(-pi/4), so a =
  // 0.5, and 2·asin(√0.5) = pi/2.
  double a =
      sinHalfPhi * sinHalfPhi + std::cos(phi1) * std::cos(phi2) * sinHalfLambda * sinHalfLambda;
  // Rounding can push a slightly above 1, and asin of anything above 1 is NaN, so a is clamped.
  return 2 * std::asin(std::sqrt(std::min(1.0, a)));
}

double BKGeoPoint::distanceInMilesTo(const BKGeoPoint& point) const {
  // Continuing the example above, pi/2 × 3958.8 ≈ 6218.5 miles.
  return distanceInRadiansTo(point) * 3958.8;
}

double BKGeoPoint::distanceInKilometersTo(const BKGeoPoint& point) const {
  // The same quarter circle is pi/2 × 6371 ≈ 10007.5 km.
  return distanceInRadiansTo(point) * 6371.0;
}

BKValue BKGeoPoint::encodeIntoDictionary() const {
  // Builds a new map on each call, so changing the result does not touch the point.
  return BKValue::makeMap(
      {{"__type", "GeoPoint"}, {"latitude", latitude_}, {"longitude", longitude_}});
}

}  // namespace humvolt
