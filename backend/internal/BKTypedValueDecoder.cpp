#include "backend/internal/BKTypedValueDecoder.hpp"

#include "backend/BKFile.hpp"
#include "backend/BKGeoPoint.hpp"
#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {

BKTypedValueDecoder::Tag BKTypedValueDecoder::tagOfTypeName(std::string_view name) {
  if (name == "Date") return Tag::kDate;
  if (name == "Bytes") return Tag::kBytes;
  if (name == "GeoPoint") return Tag::kGeoPoint;
  if (name == "File") return Tag::kFile;
  return Tag::kUnknown;
}

BKTypedValueDecoder::Tag BKTypedValueDecoder::tagOfTypeValue(const BKValue& type) {
  if (!type.isString()) return Tag::kUnknown;
  return tagOfTypeName(type.string());
}

BKTypedValueDecoder::Tag BKTypedValueDecoder::tagOf(const BKMap& map) {
  const BKValue* type = map.find("__type");
  return type ? tagOfTypeValue(*type) : Tag::kNone;
}

BKValue BKTypedValueDecoder::dateFromIso(std::string_view iso) {
  std::optional<BKDate> date = BKInternalUtils::preciseDateFromString(iso);
  return date ? BKValue(*date) : BKValue();
}

BKValue BKTypedValueDecoder::decode(Tag tag, const BKMap& map) {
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
      if (const BKValue* latitude = member("latitude")) coordinates.set("latitude", *latitude);
      if (const BKValue* longitude = member("longitude")) coordinates.set("longitude", *longitude);
      return BKValue(BKGeoPoint::geoPointWithDictionary(coordinates));
    }
    case Tag::kFile: {
      auto text = [&](std::string_view key) -> std::optional<std::string> {
        const BKValue* value = FindLast(members, key);
        if (!value || !value->isString()) return std::nullopt;
        return value->string();
      };
      return BKValue(BKFile::fileWithName(text("name"), text("url")));
    }
    case Tag::kNone:
    case Tag::kUnknown:
      break;
  }
  return BKValue();
}

}  // namespace humvolt
