#include "backend/internal/BKTypedValueDecoder.hpp"

#include "backend/BKFile.hpp"
#include "backend/BKGeoPoint.hpp"
#include "backend/BKObject.hpp"
#include "backend/BKRelation.hpp"
#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {

BKTypedValueDecoder::Tag BKTypedValueDecoder::tagOfTypeValue(const BKValue& type) {
  if (!type.isString()) return Tag::kUnknown;
  const std::string& name = type.string();
  if (name == "Date") return Tag::kDate;
  if (name == "Bytes") return Tag::kBytes;
  if (name == "GeoPoint") return Tag::kGeoPoint;
  if (name == "File") return Tag::kFile;
  if (name == "Pointer") return Tag::kPointer;
  if (name == "Object") return Tag::kObject;
  if (name == "Relation") return Tag::kRelation;
  return Tag::kUnknown;
}

BKTypedValueDecoder::Tag BKTypedValueDecoder::tagOf(const BKMap& map) {
  const BKValue* type = map.find("__type");
  return type ? tagOfTypeValue(*type) : Tag::kNone;
}

namespace {

const BKValue* FindLast(std::span<const BKMap::Entry> members, std::string_view key) {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

}  // namespace

BKValue BKTypedValueDecoder::decode(Tag tag, const BKMap& map) {
  return decode(tag, std::span<const BKMap::Entry>(map.begin(), map.end()));
}

BKValue BKTypedValueDecoder::decode(Tag tag, std::span<const BKMap::Entry> members) {
  switch (tag) {
    case Tag::kDate: {
      const BKValue* iso = FindLast(members, "iso");
      if (!iso || !iso->isString()) return BKValue();
      std::optional<BKDate> date = BKInternalUtils::preciseDateFromString(iso->string());
      return date ? BKValue(*date) : BKValue();
    }
    case Tag::kBytes: {
      const BKValue* base64 = FindLast(members, "base64");
      if (!base64 || !base64->isString()) return BKValue();
      return BKValue(BKInternalUtils::dataFromBase64String(base64->string()));
    }
    case Tag::kGeoPoint: {
      BKMap map;
      map.reserve(members.size());
      for (const auto& member : members) map.set(member.first, member.second);
      return BKValue(BKGeoPoint::geoPointWithDictionary(map));
    }
    case Tag::kFile: {
      auto text = [&](std::string_view key) -> std::optional<std::string> {
        const BKValue* value = FindLast(members, key);
        if (!value || !value->isString()) return std::nullopt;
        return value->string();
      };
      return BKValue(BKFile::fileWithName(text("name"), text("url")));
    }
    case Tag::kPointer: {
      const BKValue* className = FindLast(members, "className");
      std::string name = className && className->isString() ? className->string() : "";
      const BKValue* localId = FindLast(members, "localId");
      if (localId && localId->isString()) {
        return BKValue(BKObject::objectWithoutDataWithClassNameLocalId(name, localId->string()));
      }
      const BKValue* objectId = FindLast(members, "objectId");
      return BKValue(BKObject::objectWithoutDataWithClassNameObjectId(
          name, objectId && objectId->isString() ? std::optional<std::string>(objectId->string())
                                                 : std::nullopt));
    }
    case Tag::kObject: {
      const BKValue* className = FindLast(members, "className");
      auto data = std::make_shared<BKMap>();
      data->reserve(members.size());
      for (const auto& member : members) {
        if (member.first != "__type" && member.first != "className") {
          data->set(member.first, member.second);
        }
      }
      auto object = BKObject::objectWithoutDataWithClassNameObjectId(
          className && className->isString() ? className->string() : "", std::nullopt);
      object->mergeAfterFetch(BKValue::makeMap({{"data", BKValue(std::move(data))}}), true);
      return BKValue(object);
    }
    case Tag::kRelation: {
      const BKValue* className = FindLast(members, "className");
      return BKValue(BKRelation::relationWithTargetClass(
          className && className->isString() ? std::optional<std::string>(className->string())
                                             : std::nullopt));
    }
    case Tag::kNone:
    case Tag::kUnknown:
      break;
  }
  return BKValue();
}

}  // namespace humvolt
