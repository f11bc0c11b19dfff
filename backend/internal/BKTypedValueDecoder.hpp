#pragma once

#include <span>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

// Recognises the JSON maps that stand for typed values ("__type" "Date",
// "Bytes", "GeoPoint", "File", "Pointer", "Object", "Relation") and turns one into its value.
// Shared by the value decoder (top-down over a value) and the JSON reader (bottom-up while
// parsing), so both agree on which tags are decoded.
//
// Stateless; any thread.
class BKTypedValueDecoder {
 public:
  enum class Tag {
    kNone,  // no "__type": a plain map, decoded element by element
    kDate,
    kBytes,
    kGeoPoint,
    kFile,
    kPointer,  // a reference without data, by "localId" or else "objectId"
    kObject,   // a whole object: its members must be decoded already
    kRelation,
    kUnknown,  // a "__type" this client does not decode: the map stays as it is
  };

  // The tag that a "__type" member with this value gives.
  static Tag tagOfTypeValue(const BKValue& type);
  static Tag tagOf(const BKMap& map);

  // The typed value of a map tagged kDate, kBytes or kGeoPoint: a date (null
  // when "iso" is not a precise timestamp), bytes (null when "base64" is not
  // a string), or a geo point (raises BKInvalidArgumentException for bad
  // fields, see BKGeoPoint::geoPointWithDictionary). A map tagged kFile
  // gives a BKFile of its "name" and "url" (each absent when not a string).
  static BKValue decode(Tag tag, const BKMap& map);
  // The same over a map's members that are not yet a map (the JSON reader's
  // scratch stack); of repeated keys the last counts.
  static BKValue decode(Tag tag, std::span<const BKMap::Entry> members);
};

}  // namespace humvolt
