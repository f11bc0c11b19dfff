// Value encoding, decoding, traversal, number arithmetic and the value-kind
// checks of BKInternalUtils.

#include <algorithm>
#include <initializer_list>

#include "backend/BKACL.hpp"
#include "backend/BKFile.hpp"
#include "backend/BKGeoPoint.hpp"
#include "backend/BKObject.hpp"
#include "backend/BKRelation.hpp"
#include "backend/internal/BKFieldOperation.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKJSONReader.hpp"
#include "backend/internal/BKTypedValueDecoder.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

using Kinds = std::initializer_list<BKValueKind>;

// The value-kind lists. Objects, files and relations are listed by kind;
// their classes come with the object model.
constexpr Kinds kValidObjectValueKinds = {
    BKValueKind::kMap,  BKValueKind::kList,   BKValueKind::kString,  BKValueKind::kNumber,
    BKValueKind::kNull, BKValueKind::kObject, BKValueKind::kDate,    BKValueKind::kBytes,
    BKValueKind::kFile, BKValueKind::kACL,    BKValueKind::kGeoPoint};
constexpr Kinds kContainerKinds = {BKValueKind::kMap, BKValueKind::kList, BKValueKind::kACL,
                                   BKValueKind::kGeoPoint};
constexpr Kinds kEqualityQueryKinds = {BKValueKind::kString, BKValueKind::kNumber,
                                       BKValueKind::kNull,   BKValueKind::kObject,
                                       BKValueKind::kDate,   BKValueKind::kGeoPoint};
constexpr Kinds kOrderingQueryKinds = {BKValueKind::kString, BKValueKind::kNumber,
                                       BKValueKind::kDate};

// A linear search over a short list of kinds.
bool IsOneOf(const BKValue& value, Kinds kinds) {
  return std::find(kinds.begin(), kinds.end(), value.kind()) != kinds.end();
}

// The message is formatted with the value's className(), so every check reports which kind was
// refused.
void RequireKind(const BKValue& value, Kinds kinds, const char* format) {
  if (!IsOneOf(value, kinds)) {
    throw BKInvalidArgumentException(StringPrintf(format, value.className()));
  }
}

using Tag = BKTypedValueDecoder::Tag;

// Decodes a freshly parsed tree that nobody else holds by replacing its
// elements in place, so the reply is not copied a second time.
void DecodeChildrenInPlace(const BKValue& value);

// A map with an unknown tag is left untouched, children included. A plain map only has its
// children decoded. Any other tag replaces the whole map with its typed value.
void DecodeInPlace(BKValue& value) {
  if (value.isMap()) {
    Tag tag = BKTypedValueDecoder::tagOf(*value.map());
    if (tag == Tag::kNone) {
      DecodeChildrenInPlace(value);
    } else if (tag != Tag::kUnknown) {
      // A whole object's fields are decoded before the object is built.
      if (tag == Tag::kObject) DecodeChildrenInPlace(value);
      // Assigning to `value` replaces the element inside its parent container, since the caller
      // passes the element itself.
      value = BKTypedValueDecoder::decode(tag, *value.map());
    }
  } else if (value.isList()) {
    DecodeChildrenInPlace(value);
  }
}

// The value must be a map or a list; anything else is taken as a list. The elements live in the
// container the value points to, so they change in place. Only maps and lists are descended into,
// and scalars stay as they are.
void DecodeChildrenInPlace(const BKValue& value) {
  if (value.isMap()) {
    for (auto& entry : *value.map()) {
      if (entry.second.isMap() || entry.second.isList()) DecodeInPlace(entry.second);
    }
  } else {
    for (BKValue& element : *value.list()) {
      if (element.isMap() || element.isList()) DecodeInPlace(element);
    }
  }
}

// An object travels as a pointer: by object id once saved, else (where
// unsaved objects may go) by its local id.
BKValue EncodeObjectPointer(BKObject& object, bool allowUnsaved, bool allowObjects) {
  // This check comes first, so an object is refused whether saved or not.
  if (!allowObjects) throw BKInternalInconsistencyException("BKObjects are not allowed here.");
  if (std::optional<std::string> objectId = object.objectId()) {
    return BKValue::makeMap(
        {{"__type", "Pointer"}, {"className", object.backendClassName()}, {"objectId", *objectId}});
  }
  // Reached only for an object with no object id.
  if (!allowUnsaved) {
    throw BKInternalInconsistencyException("Tried to save an object with a new, unsaved child.");
  }
  return BKValue::makeMap({{"__type", "Pointer"},
                           {"className", object.backendClassName()},
                           {"localId", object.getOrCreateLocalId()}});
}

// The sum is computed in unsigned long long and converted to T. For example, an unsigned char 250
// plus 10 gives 260, which becomes 4; an int 2147483647 plus 1 becomes -2147483648.
template <class T, class Add>
BKNumber AddAs(const BKNumber& first, const BKNumber& second, Add add) {
  return BKNumber(static_cast<T>(add(first, second)));
}

}  // namespace

// Lists and maps are rebuilt element by element with the same flags, so a nested unsaved object or
// an object where none is allowed raises from any depth.
BKValue BKInternalUtils::encodeObject(const BKValue& value, bool allowUnsaved, bool allowObjects) {
  switch (value.kind()) {
    case BKValueKind::kBytes:
      return BKValue::makeMap(
          {{"__type", "Bytes"}, {"base64", base64EncodedString(value.bytes())}});
    case BKValueKind::kDate:
      return BKValue::makeMap({{"__type", "Date"}, {"iso", stringFromPreciseDate(value.date())}});
    case BKValueKind::kACL:
      return value.acl()->encodeIntoDictionary();
    case BKValueKind::kGeoPoint:
      return value.geoPoint()->encodeIntoDictionary();
    case BKValueKind::kFile:
      return value.file()->encodeIntoDictionary();
    case BKValueKind::kList: {
      const BKList& source = *value.list();
      auto out = std::make_shared<BKList>();
      out->reserve(source.size());
      for (const BKValue& element : source) {
        out->push_back(encodeObject(element, allowUnsaved, allowObjects));
      }
      return BKValue(std::move(out));
    }
    case BKValueKind::kMap: {
      const BKMap& source = *value.map();
      auto out = std::make_shared<BKMap>();
      out->reserve(source.size());
      for (const auto& [key, element] : source) {
        out->appendUnchecked(key, encodeObject(element, allowUnsaved, allowObjects));
      }
      return BKValue(std::move(out));
    }
    case BKValueKind::kNull:
    case BKValueKind::kNumber:
    case BKValueKind::kString:
      return value;
    case BKValueKind::kObject:
      return EncodeObjectPointer(*value.object(), allowUnsaved, allowObjects);
    case BKValueKind::kRelation:
      return value.relation()->encodeIntoDictionary();
    case BKValueKind::kFieldOperation:
      return value.fieldOperation()->encodeAllowUnsavedChildren(true, allowObjects);
  }
  // Reached only for a kind that none of the cases names.
  throw BKInternalInconsistencyException(
      StringPrintf("No encoding for values of class %s", value.className()));
}

BKValue BKInternalUtils::decodeObject(const BKValue& json) {
  if (json.isMap()) {
    const BKMap& map = *json.map();
    Tag tag = BKTypedValueDecoder::tagOf(map);
    // A map with an unknown tag is returned as the same value, not copied, and its contents are
    // not decoded.
    if (tag == Tag::kUnknown) return json;
    return decodeDictionary(map);
  }
  if (json.isList()) return decodeArray(*json.list());
  return json;
}

BKValue BKInternalUtils::decodeDictionary(const BKMap& json) {
  Tag tag = BKTypedValueDecoder::tagOf(json);
  // With an unknown tag the map is copied as it is, without decoding its elements.
  if (tag == Tag::kUnknown) return BKValue(std::make_shared<BKMap>(json));
  // Typed maps other than whole objects are decoded straight from the raw map, so their own fields
  // are not decoded first.
  if (tag != Tag::kNone && tag != Tag::kObject) return BKTypedValueDecoder::decode(tag, json);
  auto out = std::make_shared<BKMap>();
  out->reserve(json.size());
  for (const auto& [key, value] : json) out->appendUnchecked(key, decodeObject(value));
  // A whole object's fields are decoded before the object is built.
  if (tag == Tag::kObject) return BKTypedValueDecoder::decode(tag, *out);
  return BKValue(std::move(out));
}

BKValue BKInternalUtils::decodeArray(const BKList& json) {
  auto out = std::make_shared<BKList>();
  out->reserve(json.size());
  for (const BKValue& value : json) out->push_back(decodeObject(value));
  return BKValue(std::move(out));
}

BKValue BKInternalUtils::decodeJSON(std::string_view text) {
  BKJSONReader::Result result = BKJSONReader::read(text, kMaxJSONDepth, true);
  if (!result.ok) {
    PlatformLog("JSON deserialization failed. Error trace is: %s", result.errorTrace.c_str());
    return BKValue();
  }
  // The common case: the reader already decoded typed values while parsing, so the value is moved
  // out and no second pass runs.
  if (!result.needsTopDownDecoding) return std::move(result.value);
  // Rare: typed maps inside a map whose own tag came late. Read the text
  // again plainly and decode it top-down, in place.
  BKValue value = BKJSONReader::read(text, kMaxJSONDepth, false).value;
  DecodeInPlace(value);
  return value;
}

BKValue BKInternalUtils::traverseObject(const BKValue& value,
                                        const std::function<BKValue(const BKValue&)>& block) {
  if (value.isList()) {
    // The shallow copy gives a new container holding the same elements, so replacing an item never
    // changes the caller's list.
    BKValue copy = value.shallowCopy();
    BKList& items = *copy.list();
    for (BKValue& item : items) {
      BKValue result = traverseObject(item, block);
      // A nested null result leaves the item as it was; only the block's result for the outermost
      // value may itself be null.
      if (!result.isNull()) item = std::move(result);
    }
    return block(copy);
  }
  if (value.isMap()) {
    BKValue copy = value.shallowCopy();
    for (auto& entry : *copy.map()) {
      BKValue result = traverseObject(entry.second, block);
      if (!result.isNull()) entry.second = std::move(result);
    }
    return block(copy);
  }
  return block(value);
}

BKNumber BKInternalUtils::addNumber(const BKNumber& first, const BKNumber& second) {
  // Integer kinds add in their unsigned form of the same width: the wrap-around
  // is then defined, and the conversion back to a signed type is modular.
  auto integer = [](const BKNumber& a, const BKNumber& b) {
    return a.unsignedLongLongValue() + b.unsignedLongLongValue();
  };
  switch (first.type()) {
    case BKNumber::Type::kBool:
      // Booleans add as a logical or, so true plus false gives true, and so does true plus true.
      return BKNumber(first.boolValue() || second.boolValue());
    case BKNumber::Type::kChar:
      return AddAs<signed char>(first, second, integer);
    case BKNumber::Type::kShort:
      return AddAs<short>(first, second, integer);
    case BKNumber::Type::kInt:
      return AddAs<int>(first, second, integer);
    case BKNumber::Type::kLong:
      return AddAs<long>(first, second, integer);
    case BKNumber::Type::kLongLong:
      return AddAs<long long>(first, second, integer);
    case BKNumber::Type::kUChar:
      return AddAs<unsigned char>(first, second, integer);
    case BKNumber::Type::kUShort:
      return AddAs<unsigned short>(first, second, integer);
    case BKNumber::Type::kUInt:
      return AddAs<unsigned int>(first, second, integer);
    case BKNumber::Type::kULong:
      return AddAs<unsigned long>(first, second, integer);
    case BKNumber::Type::kULongLong:
      return AddAs<unsigned long long>(first, second, integer);
    case BKNumber::Type::kFloat:
      // Floating kinds add in their own type, with no wrap-around.
      return BKNumber(first.floatValue() + second.floatValue());
    case BKNumber::Type::kDouble:
      return BKNumber(first.doubleValue() + second.doubleValue());
  }
  // Reached only for a type that none of the cases names; it adds as int.
  return AddAs<int>(first, second, integer);
}

void BKInternalUtils::assertValidClassForValue(const BKValue& value) {
  // Relations and field operations, for instance, are not in the list and raise.
  RequireKind(value, kValidObjectValueKinds, "BKObject values may not have class: %s");
}

void BKInternalUtils::assertValidClassForQuery(const BKValue& value) {
  // Lists, maps, bytes and files raise here, although they are valid field values.
  RequireKind(value, kEqualityQueryKinds, "Cannot do a comparison query for type: %s");
}

void BKInternalUtils::assertValidClassForOrdering(const BKValue& value) {
  // Only strings, numbers and dates pass, so null and geo points raise.
  RequireKind(value, kOrderingQueryKinds, "Cannot do a query that requires ordering for type: %s");
}

bool BKInternalUtils::isContainerClass(const BKValue& value) {
  // Files, objects and relations are not among these kinds, so they give false.
  return IsOneOf(value, kContainerKinds);
}

}  // namespace humvolt
