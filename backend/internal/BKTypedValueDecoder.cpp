/*
 * Turns a JSON "__type" name into a Tag, then builds the typed value for a tagged map. decode(Tag,
 * const BKMap&) handles kObject itself, because an object needs every member. For every other tag
 * it wraps the map's find() in a MemberLookup and passes it to decode(Tag, const MemberLookup&).
 * That overload reads only the keys its tag needs. A missing or non-string member gives a null
 * value or an absent field instead of an error.
 */
#include "backend/internal/BKTypedValueDecoder.hpp"

#include "backend/BKFile.hpp"
#include "backend/BKGeoPoint.hpp"
#include "backend/BKObject.hpp"
#include "backend/BKRelation.hpp"
#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {

// Matches exact, case-sensitive names; any other name gives kUnknown.
BKTypedValueDecoder::Tag BKTypedValueDecoder::tagOfTypeName(std::string_view name) {
  if (name == "Date") return Tag::kDate;
  if (name == "Bytes") return Tag::kBytes;
  if (name == "GeoPoint") return Tag::kGeoPoint;
  if (name == "File") return Tag::kFile;
  if (name == "Pointer") return Tag::kPointer;
  if (name == "Object") return Tag::kObject;
  if (name == "Relation") return Tag::kRelation;
  return Tag::kUnknown;
}

// A "__type" that is present but not a string, such as a number or null, counts as kUnknown rather
// than kNone, so the map is kept as it is instead of being decoded as a plain map.
BKTypedValueDecoder::Tag BKTypedValueDecoder::tagOfTypeValue(const BKValue& type) {
  if (!type.isString()) return Tag::kUnknown;
  return tagOfTypeName(type.string());
}

// kNone only when the key is absent; a present "__type" of any kind goes through tagOfTypeValue.
BKTypedValueDecoder::Tag BKTypedValueDecoder::tagOf(const BKMap& map) {
  const BKValue* type = map.find("__type");
  return type ? tagOfTypeValue(*type) : Tag::kNone;
}

// Null when the text does not parse as a precise timestamp.
BKValue BKTypedValueDecoder::dateFromIso(std::string_view iso) {
  std::optional<BKDate> date = BKInternalUtils::preciseDateFromString(iso);
  return date ? BKValue(*date) : BKValue();
}

BKValue BKTypedValueDecoder::fileFromNameAndUrl(std::optional<std::string> name,
                                                std::optional<std::string> url) {
  return BKValue(BKFile::fileWithName(std::move(name), std::move(url)));
}

BKValue BKTypedValueDecoder::decode(Tag tag, const BKMap& map) {
  // The data map reserves map.size(), which is at most two more than it needs, because only
  // "__type" and "className" are skipped. The object is built with the class name, or an empty
  // name when "className" is missing or not a string, and with no objectId. Its data then arrives
  // through mergeAfterFetch wrapped as {"data": ...}.
  if (tag == Tag::kObject) {
    const BKValue* className = map.find("className");
    auto data = std::make_shared<BKMap>();
    data->reserve(map.size());
    for (const auto& [key, value] : map) {
      if (key != "__type" && key != "className") data->set(key, value);
    }
    auto object = BKObject::objectWithoutDataWithClassNameObjectId(
        className && className->isString() ? className->string() : "", std::nullopt);
    object->mergeAfterFetch(BKValue::makeMap({{"data", BKValue(std::move(data))}}), true);
    return BKValue(object);
  }
  // The lambda captures the map by reference; that is sound because the lookup is used only within
  // this synchronous call.
  return decode(tag, [&map](std::string_view key) { return map.find(key); });
}

BKValue BKTypedValueDecoder::decode(Tag tag, const MemberLookup& member) {
  switch (tag) {
    case Tag::kDate: {
      const BKValue* iso = member("iso");
      if (!iso || !iso->isString()) return BKValue();
      return dateFromIso(iso->string());
    }
    case Tag::kBytes: {
      const BKValue* base64 = member("base64");
      if (!base64 || !base64->isString()) return BKValue();
      return BKValue(BKInternalUtils::dataFromBase64String(base64->string()));
    }
    case Tag::kGeoPoint: {
      // Only the two coordinates matter; the point is built from them alone.
      BKMap coordinates;
      // A missing coordinate is simply left out of the map, so geoPointWithDictionary decides how
      // to treat it.
      if (const BKValue* latitude = member("latitude")) coordinates.set("latitude", *latitude);
      if (const BKValue* longitude = member("longitude")) coordinates.set("longitude", *longitude);
      return BKValue(BKGeoPoint::geoPointWithDictionary(coordinates));
    }
    case Tag::kFile: {
      // Absent or non-string name and url become nullopt rather than empty strings.
      auto text = [&](std::string_view key) -> std::optional<std::string> {
        const BKValue* value = member(key);
        if (!value || !value->isString()) return std::nullopt;
        return value->string();
      };
      return fileFromNameAndUrl(text("name"), text("url"));
    }
    case Tag::kPointer: {
      const BKValue* className = member("className");
      std::string name = className && className->isString() ? className->string() : "";
      const BKValue* localId = member("localId");
      // "localId" wins over "objectId": a map holding both gives a reference by local id.
      if (localId && localId->isString()) {
        return BKValue(BKObject::objectWithoutDataWithClassNameLocalId(name, localId->string()));
      }
      const BKValue* objectId = member("objectId");
      // With neither id usable, the reference is built with no objectId at all.
      return BKValue(BKObject::objectWithoutDataWithClassNameObjectId(
          name, objectId && objectId->isString() ? std::optional<std::string>(objectId->string())
                                                 : std::nullopt));
    }
    case Tag::kObject:
      break;  // needs every member: see decode(Tag, const BKMap&)
    // A non-string "className" gives a relation with no target class.
    case Tag::kRelation: {
      const BKValue* className = member("className");
      return BKValue(BKRelation::relationWithTargetClass(
          className && className->isString() ? std::optional<std::string>(className->string())
                                             : std::nullopt));
    }
    // Both untyped cases fall through to the null value returned below.
    case Tag::kNone:
    case Tag::kUnknown:
      break;
  }
  return BKValue();
}

}  // namespace humvolt
