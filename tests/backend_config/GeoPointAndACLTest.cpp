/*
 * Checks geo points and access control lists through what they do: the coordinate range checks and
 * their exact error texts, great-circle distances, the dictionary form and its round trip, and how
 * grants and revocations shape an ACL's JSON. ExpectInvalidArgument is the shared helper. It runs
 * an operation, compares the BKInvalidArgumentException message, and records a failure if nothing
 * is thrown. The last ACL test installs a process-wide default ACL and sets it back to nullptr at
 * the end, so later tests do not see it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "backend/BKACL.hpp"
#include "backend/BKGeoPoint.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {
namespace {

using U = BKInternalUtils;

// Assertions compare the exact JSON text. The expected strings list keys in byte order ("*",
// "role:...", then user ids), not in the order the grants were made, so they depend on the
// serializer's key ordering.
std::string JSONOf(const BKACL& acl) { return U::serializeToJSON(acl.encodeIntoDictionary()); }

// Only BKInvalidArgumentException is caught. An exception of any other type escapes to gtest,
// which reports it as an error of the test, so a wrong exception type still fails.
void ExpectInvalidArgument(const std::function<void()>& operation, const std::string& message) {
  try {
    operation();
    // Reached only when the operation returns normally. ADD_FAILURE records the failure without
    // aborting, so the remaining cases still run.
    ADD_FAILURE() << "no exception; expected: " << message;
  } catch (const BKInvalidArgumentException& e) {
    // The text must match exactly, including the rejected value printed with six decimals, e.g. 90
    // becomes 90.000000.
    EXPECT_EQ(e.what(), message);
  }
}

// Both ranges are half open: -90 and -180 are accepted, while 90 and 180 are refused. NaN fails
// every comparison, so it is refused too, with "nan" in the message.
TEST(GeoPointTest, RangesIncludeTheLowerAndExcludeTheUpperBound) {
  struct Case {
    double latitude, longitude;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {-90.0, -180.0, nullptr},
      {89.999999, 179.999999, nullptr},
      {90.0, 0, "latitude out of range (expect [-90.0, 90.0): 90.000000"},
      {-90.5, 0, "latitude out of range (expect [-90.0, 90.0): -90.500000"},
      {0, 180.0, "longitude out of range (expect [-180.0, 180.0): 180.000000"},
      {0, -181.0, "longitude out of range (expect [-180.0, 180.0): -181.000000"},
      {NAN, 0, "latitude out of range (expect [-90.0, 90.0): nan"},
      {0, NAN, "longitude out of range (expect [-180.0, 180.0): nan"},
  };
  for (const Case& c : cases) {
    // Accepted values are compared with exact equality, so the factory must store them without
    // rounding or normalising.
    if (!c.message) {
      auto point = BKGeoPoint::geoPointWithLatitude(c.latitude, c.longitude);
      EXPECT_EQ(point->latitude(), c.latitude);
      EXPECT_EQ(point->longitude(), c.longitude);
    } else {
      ExpectInvalidArgument([&] { BKGeoPoint::geoPointWithLatitude(c.latitude, c.longitude); },
                            c.message);
    }
  }
  // A refused value leaves the point as it was.
  auto point = BKGeoPoint::geoPointWithLatitude(10, 20);
  // The setters refuse with the same message format as the factory.
  ExpectInvalidArgument([&] { point->setLatitude(91); },
                        "latitude out of range (expect [-90.0, 90.0): 91.000000");
  EXPECT_EQ(point->latitude(), 10);
  ExpectInvalidArgument([&] { point->setLongitude(200); },
                        "longitude out of range (expect [-180.0, 180.0): 200.000000");
  EXPECT_EQ(point->longitude(), 20);
}

TEST(GeoPointTest, GreatCircleDistances) {
  // geoPoint() with no arguments must sit at (0, 0) for the quarter-circle result. The mile and
  // kilometre figures are pi/2 times Earth radii of about 3958.8 miles and 6371.0 km, e.g. 1.5708
  // * 6371.0 ≈ 10007.5.
  auto origin = BKGeoPoint::geoPoint();
  auto north = BKGeoPoint::geoPointWithLatitude(0, 90);
  EXPECT_DOUBLE_EQ(origin->distanceInRadiansTo(*north), std::numbers::pi / 2);
  EXPECT_NEAR(origin->distanceInMilesTo(*north), 6218.47, 0.01);
  EXPECT_NEAR(origin->distanceInKilometersTo(*north), 10007.54, 0.01);
  // A point's distance to itself must be exactly zero, not merely close.
  EXPECT_EQ(origin->distanceInRadiansTo(*origin), 0);
  // Antipodes: the clamp keeps rounding from taking asin past 1.
  auto a = BKGeoPoint::geoPointWithLatitude(45, 10);
  // (-45, -170) is the antipode of (45, 10): the latitude is negated and the longitude moved by
  // 180 degrees, so the expected distance is pi radians, within 1e-9.
  auto b = BKGeoPoint::geoPointWithLatitude(-45, -170);
  EXPECT_NEAR(a->distanceInRadiansTo(*b), std::numbers::pi, 1e-9);
}

TEST(GeoPointTest, JSONForm) {
  auto point = BKGeoPoint::geoPointWithLatitude(-33.5, 151.25);
  // The dictionary carries a "__type" tag of GeoPoint next to the two numbers.
  EXPECT_EQ(U::serializeToJSON(point->encodeIntoDictionary()),
            R"({"__type":"GeoPoint","latitude":-33.5,"longitude":151.25})");
  // Round trip: the encoded value's map is fed back in, and both coordinates must come out exactly
  // equal.
  auto back = BKGeoPoint::geoPointWithDictionary(*point->encodeIntoDictionary().map());
  EXPECT_EQ(back->latitude(), -33.5);
  EXPECT_EQ(back->longitude(), 151.25);
  ExpectInvalidArgument(
      [] {
        // A string latitude is refused even though the longitude is valid. The message names the
        // type that was passed.
        BKGeoPoint::geoPointWithDictionary(BKMap{{"latitude", "1"}, {"longitude", 2}});
      },
      "invalid latitude type passed: NSString");
  ExpectInvalidArgument(
      [] {
        // A list longitude is refused the same way, with its own message.
        BKGeoPoint::geoPointWithDictionary(
            BKMap{{"latitude", 1}, {"longitude", BKValue::makeList()}});
      },
      "invalid longitude type passed: NSArray");
}

TEST(ACLTest, GrantingAndRevokingShapeTheJSONForm) {
  auto acl = BKACL::ACL();
  // An ACL with no grants serializes to an empty object.
  EXPECT_EQ(JSONOf(*acl), "{}");
  acl->setReadAccessForUserId(true, "u1");
  EXPECT_EQ(JSONOf(*acl), R"({"u1":{"read":true}})");
  acl->setReadAccessForUserId(false, "u1");
  EXPECT_EQ(JSONOf(*acl), "{}");  // no empty entry is left

  // Public access is stored under the key "*".
  acl->setPublicReadAccess(true);
  EXPECT_EQ(JSONOf(*acl), R"({"*":{"read":true}})");
  acl->setPublicWriteAccess(true);
  acl->setWriteAccessForUserId(true, "u2");
  // Roles are stored as ids with the prefix "role:". Granting and then revoking write on admins
  // leaves only read, so revoking one permission keeps the entry's other one.
  acl->setReadAccessForRoleWithName(true, "admins");
  acl->setWriteAccessForRoleWithName(true, "admins");
  acl->setWriteAccessForRoleWithName(false, "admins");
  EXPECT_EQ(JSONOf(*acl),
            R"({"*":{"read":true,"write":true},"role:admins":{"read":true},"u2":{"write":true}})");

  EXPECT_TRUE(acl->getPublicReadAccess());
  EXPECT_TRUE(acl->getPublicWriteAccess());
  EXPECT_TRUE(acl->getWriteAccessForUserId("u2"));
  EXPECT_FALSE(acl->getReadAccessForUserId("u2"));
  // An id that was never granted anything reads as no access rather than throwing.
  EXPECT_FALSE(acl->getReadAccessForUserId("nobody"));
  EXPECT_TRUE(acl->getReadAccessForRoleWithName("admins"));
  EXPECT_FALSE(acl->getWriteAccessForRoleWithName("admins"));
  EXPECT_TRUE(acl->getReadAccessForUserId("role:admins"));  // roles are ids with a prefix
}

TEST(ACLTest, MissingIdsAndNamesRaise) {
  auto acl = BKACL::ACL();
  // An empty optional stands for a missing user id or role name. Every setter and getter must
  // refuse it, each with its own message.
  const std::optional<std::string> none;
  struct Case {
    std::function<void()> operation;
    const char* message;
  } cases[] = {
      {[&] { acl->setReadAccessForUserId(true, none); }, "cannot setReadAccess for nil userId"},
      {[&] { acl->getReadAccessForUserId(none); }, "cannot getReadAccessForUserId nil"},
      {[&] { acl->setWriteAccessForUserId(true, none); }, "cannot setWriteAccess for nil userId"},
      {[&] { acl->getWriteAccessForUserId(none); }, "cannot getWriteAccessForUserId nil"},
      {[&] { acl->setReadAccessForRoleWithName(true, none); },
       "cannot set read access for nil role name"},
      {[&] { acl->getReadAccessForRoleWithName(none); },
       "cannot get read access for nil role name"},
      {[&] { acl->setWriteAccessForRoleWithName(true, none); },
       "cannot set write access for nil role name"},
      {[&] { acl->getWriteAccessForRoleWithName(none); },
       "cannot get write access for nil role name"},
  };
  for (const Case& c : cases) ExpectInvalidArgument(c.operation, c.message);
  // The refused calls must not leave even a partial entry behind.
  EXPECT_EQ(JSONOf(*acl), "{}");
}

TEST(ACLTest, FromDictionaryGrantsEveryNamedPermission) {
  BKValue json = U::parseJSON(
      R"({"u1":{"read":true,"write":false},"*":{"read":1},"role:x":{"write":true},"bad":7})");
  auto acl = BKACL::ACLWithDictionary(*json.map());
  EXPECT_TRUE(acl->getReadAccessForUserId("u1"));
  EXPECT_TRUE(acl->getWriteAccessForUserId("u1"));  // values are not read
  EXPECT_TRUE(acl->getPublicReadAccess());
  EXPECT_TRUE(acl->getWriteAccessForRoleWithName("x"));
  // The entry holding 7 leaves no trace in the output, and the numeric 1 comes back as true.
  EXPECT_EQ(JSONOf(*acl),
            R"({"*":{"read":true},"role:x":{"write":true},"u1":{"read":true,"write":true}})");
}

TEST(ACLTest, SharedDefaultAndUnsharedCopies) {
  auto acl = BKACL::ACL();
  acl->setPublicReadAccess(true);
  // The default keeps its own copy, marked as shared.
  BKACL::setDefaultACL(acl, false);
  auto stored = BKACL::defaultACL();
  ASSERT_TRUE(stored);
  EXPECT_NE(stored, acl);  // a copy is kept
  // Only the stored copy is marked shared; the caller's original stays unshared.
  EXPECT_TRUE(stored->isShared());
  EXPECT_FALSE(acl->isShared());
  acl->setPublicWriteAccess(true);  // later changes to the caller's list stay out
  EXPECT_FALSE(stored->getPublicWriteAccess());

  // createUnsharedCopy gives an unshared list with the same JSON. Changing it leaves the stored
  // default untouched.
  auto copy = stored->createUnsharedCopy();
  EXPECT_FALSE(copy->isShared());
  EXPECT_EQ(JSONOf(*copy), JSONOf(*stored));
  copy->setPublicReadAccess(false);
  EXPECT_TRUE(stored->getPublicReadAccess());

  // Resetting to nullptr keeps this process-wide default from reaching other tests.
  BKACL::setDefaultACL(nullptr, false);
  EXPECT_FALSE(BKACL::defaultACL());
}

}  // namespace
}  // namespace humvolt
