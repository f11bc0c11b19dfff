#pragma once

#include <memory>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

// A latitude/longitude pair in degrees, with great-circle distances.
// Latitude lies in [-90, 90), longitude in [-180, 180); the setters reject
// anything else (NaN included) and leave the point unchanged.
//
// A mutable container value: objects hold it through std::shared_ptr and
// notice changes made in place. Not thread-safe; its holder guards it (an
// object's lock).
class BKGeoPoint {
 public:
  // (0, 0).
  static std::shared_ptr<BKGeoPoint> geoPoint();
  // Raises like the setters.
  static std::shared_ptr<BKGeoPoint> geoPointWithLatitude(double latitude, double longitude);
  // From the JSON form; "latitude" and "longitude" must be numbers, else
  // BKInvalidArgumentException "invalid latitude type passed: %s" /
  // "invalid longitude type passed: %s" with the value's class name.
  static std::shared_ptr<BKGeoPoint> geoPointWithDictionary(const BKMap& dictionary);

  double latitude() const { return latitude_; }
  double longitude() const { return longitude_; }
  // BKInvalidArgumentException "latitude out of range (expect [-90.0, 90.0): %f".
  void setLatitude(double latitude);
  // BKInvalidArgumentException "longitude out of range (expect [-180.0, 180.0): %f".
  void setLongitude(double longitude);

  double distanceInRadiansTo(const BKGeoPoint& point) const;
  double distanceInMilesTo(const BKGeoPoint& point) const;       // radians x 3958.8
  double distanceInKilometersTo(const BKGeoPoint& point) const;  // radians x 6371

  // {"__type": "GeoPoint", "latitude": ..., "longitude": ...}, a new map.
  BKValue encodeIntoDictionary() const;

 private:
  double latitude_ = 0;
  double longitude_ = 0;
};

}  // namespace humvolt
