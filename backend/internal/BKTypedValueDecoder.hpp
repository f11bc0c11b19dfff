#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

// Recognises the JSON maps that stand for typed values ("__type" "Date",
// "Bytes", "GeoPoint", "File", "Pointer", "Object", "Relation") and turns one into its value.
// Shared by the value decoder (top-down over a value) and the JSON reader (bottom-up while
// parsing), so both agree on which tags are decoded.
//
// Decoding reads a fixed few members by key ("iso"; "base64"; "latitude"
// and "longitude"), each looked up once, so a typed map with any number of
// other members decodes in time linear in its size.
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

  // The tag that a "__type" member with this value (or this string) gives.
  static Tag tagOfTypeValue(const BKValue& type);
  static Tag tagOfTypeName(std::string_view name);
  static Tag tagOf(const BKMap& map);

  // The typed value of a map tagged kDate, kBytes or kGeoPoint: a date (null
  // when "iso" is not a precise timestamp), bytes (null when "base64" is not
  // a string), or a geo point (raises BKInvalidArgumentException for bad
  // fields, see BKGeoPoint::geoPointWithDictionary). A map tagged kFile
  // gives a BKFile of its "name" and "url" (each absent when not a string);
  // kPointer an object without data, kRelation a relation, and kObject an
  // object holding the map's other members as fetched data (decode them
  // first).
  static BKValue decode(Tag tag, const BKMap& map);

  // The same over members that are not yet a map (the JSON reader's scratch
  // stack): `member` answers the value under a key (of repeated keys the
  // last), or nullptr when the key is absent. kObject needs every member
  // and gives null here: build the map and use the form above.
  using MemberLookup = std::function<const BKValue*(std::string_view key)>;
  static BKValue decode(Tag tag, const MemberLookup& member);

  // A "Date" map's value from the text of its "iso" member.
  static BKValue dateFromIso(std::string_view iso);
  // A "File" map's value from its "name" and "url" members when they are
  // strings.
  static BKValue fileFromNameAndUrl(std::optional<std::string> name,
                                    std::optional<std::string> url);
};

}  // namespace humvolt
