/*
 * Checks values and applies the field map of a create or update to a stored object's JSON data.
 * Apply checks each key and passes it to ApplyOne. ApplyOne either replaces the field with a
 * checked plain value or runs the named operation against the current value, and it reports
 * relation changes to the WriteContext. CheckValue walks a value recursively and runs on plain
 * values and on every element of list and relation operations, so each stored value passes through
 * it.
 */
#include "server/FieldOperations.hpp"

#include <cmath>

#include "server/Names.hpp"
#include "server/ServerError.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

// The top-level value is depth 0, so a value nested 33 levels deep is refused as invalid JSON.
constexpr int kMaxValueDepth = 32;

// This is the "__type" tag of a typed map such as a Pointer or Date. It is "" for anything else,
// including a map whose tag is not a string.
std::string TypeOf(const json& v) {
  if (v.is_object() && v.contains("__type") && v["__type"].is_string()) {
    return v["__type"].get<std::string>();
  }
  return "";
}

[[noreturn]] void WrongType(const std::string& message) {
  throw CommandError(kIncorrectType, message);
}

// Two list elements are the same object when both are pointers (or whole
// objects) with the same class and id; otherwise when they are equal.
bool SameElement(const json& a, const json& b) {
  std::string ta = TypeOf(a), tb = TypeOf(b);
  bool aObject = ta == "Pointer" || ta == "Object";
  bool bObject = tb == "Pointer" || tb == "Object";
  // Example: {"__type":"Pointer","className":"Post","objectId":"a1"} matches a full Object with
  // the same className and objectId, even when their other keys differ.
  if (aObject && bObject && a.contains("objectId") && b.contains("objectId")) {
    return a["objectId"] == b["objectId"] &&
           a.value("className", json()) == b.value("className", json());
  }
  return a == b;
}

const json& Objects(const json& operation) {
  auto it = operation.find("objects");
  if (it == operation.end() || !it->is_array()) WrongType("\"objects\" must be a list");
  // Each element is checked as a stored value. This also ensures that pointers carry string
  // "className" and "objectId" before the relation code reads them.
  for (const json& element : *it) FieldOperations::CheckValue(element);
  return *it;
}

}  // namespace

void FieldOperations::CheckValue(const json& value, int depth) {
  if (depth > kMaxValueDepth) throw CommandError(kInvalidJSON, "value nested too deep");
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    throw CommandError(kValidationFailed, "numbers must be finite");
  }
  if (value.is_array()) {
    for (const json& element : value) CheckValue(element, depth + 1);
    return;
  }
  if (!value.is_object()) return;
  std::string type = TypeOf(value);
  // Field operations are accepted only at the top level of "data"; inside a nested map or list
  // they are refused.
  if (value.contains("__op")) WrongType("a field operation cannot stand inside a value");
  if (type == "Pointer") {
    if (value.contains("localId")) {
      WrongType("a pointer to an unsaved object (local id) cannot be stored");
    }
    if (!value.contains("objectId") || !value["objectId"].is_string() ||
        !value.contains("className") || !value["className"].is_string()) {
      WrongType("a pointer needs \"className\" and \"objectId\"");
    }
    Names::CheckClassName(value["className"].get<std::string>());
    return;
  }
  if (type == "Date") {
    if (!value.contains("iso") || !value["iso"].is_string()) WrongType("a date needs \"iso\"");
    return;
  }
  if (type == "GeoPoint") {
    if (!value.contains("latitude") || !value["latitude"].is_number() ||
        !value.contains("longitude") || !value["longitude"].is_number()) {
      WrongType("a geo point needs numeric \"latitude\" and \"longitude\"");
    }
    double latitude = value["latitude"].get<double>();
    double longitude = value["longitude"].get<double>();
    if (!(latitude >= -90 && latitude <= 90) || !(longitude >= -180 && longitude <= 180)) {
      throw CommandError(kValidationFailed, "geo point out of range");
    }
    return;
  }
  if (type == "Relation") WrongType("a relation is changed by AddRelation and RemoveRelation only");
  // Untyped maps, and typed ones such as "Object" that are not handled above, have every key
  // checked and every value checked recursively.
  for (const auto& [key, nested] : value.items()) {
    if (key != "__type" && key != "*" && key.rfind("role:", 0) != 0 && !Names::IsValidName(key)) {
      // Keys of nested maps reach SQL only as data, but a path of them must be
      // queryable; ACL maps use "*" and "role:NAME".
      if (key.empty() || key.size() > 128 || key.find_first_of(".$\"'\\") != std::string::npos) {
        throw CommandError(kInvalidKeyName, "invalid key name inside a value");
      }
    }
    CheckValue(nested, depth + 1);
  }
}

void FieldOperations::Apply(const json& data, StoredObject& object, WriteContext& context) {
  if (!data.is_object()) WrongType("\"data\" must be a map");
  for (const auto& [key, operation] : data.items()) {
    // Server-managed fields are skipped silently rather than refused.
    if (key == "objectId" || key == "createdAt" || key == "updatedAt") continue;
    Names::CheckKeyName(key);
    if (Names::IsReservedKey(key)) throw CommandError(kInvalidKeyName, "reserved key: " + key);
    ApplyOne(key, operation, object, context);
  }
}

void FieldOperations::ApplyOne(const std::string& key, const json& operation, StoredObject& object,
                               WriteContext& context) {
  json& data = object.data;
  if (key == "ACL" && !operation.is_object()) WrongType("\"ACL\" must be a map");
  // Anything that is not a map with "__op" replaces the field whole, after CheckValue.
  if (!operation.is_object() || !operation.contains("__op")) {
    CheckValue(operation);
    data[key] = operation;
    return;
  }
  if (!operation["__op"].is_string()) WrongType("\"__op\" must be a name");
  const std::string op = operation["__op"].get<std::string>();
  auto current = data.find(key);
  // A null field counts as absent, so Increment starts from the amount and the list operations
  // start from an empty list.
  bool present = current != data.end() && !current->is_null();

  if (op == "Delete") {
    data.erase(key);
  } else if (op == "Increment") {
    auto amount = operation.find("amount");
    if (amount == operation.end() || !amount->is_number()) WrongType("\"amount\" must be a number");
    CheckValue(*amount);
    if (!present) {
      data[key] = *amount;
    } else if (!current->is_number()) {
      WrongType("cannot increment a non-number: " + key);
    } else if (current->is_number_integer() && amount->is_number_integer()) {
      std::int64_t a = current->get<std::int64_t>(), b = amount->get<std::int64_t>(), sum = 0;
      if (__builtin_add_overflow(a, b, &sum))
        throw CommandError(kValidationFailed, "increment overflows");
      data[key] = sum;
    } else {
      double sum = current->get<double>() + amount->get<double>();
      if (!std::isfinite(sum)) throw CommandError(kValidationFailed, "numbers must be finite");
      data[key] = sum;
    }
  } else if (op == "Add" || op == "AddUnique" || op == "Remove") {
    const json& objects = Objects(operation);
    if (present && !current->is_array()) WrongType("cannot " + op + " on a non-list: " + key);
    // The operation works on a copy, which is stored back into the field at the end.
    json list = present ? *current : json::array();
    if (op == "Add") {
      for (const json& e : objects) list.push_back(e);
    } else if (op == "AddUnique") {
      // Each new element is also compared with elements added earlier in the same call, so a
      // duplicate within "objects" is added once.
      for (const json& e : objects) {
        bool found = false;
        for (json& existing : list) {
          if (SameElement(existing, e)) {
            found = true;
            break;
          }
        }
        if (!found) list.push_back(e);
      }
    } else {
      // Remove drops every matching element, not just the first, and keeps the rest in order.
      json kept = json::array();
      for (const json& existing : list) {
        bool removed = false;
        for (const json& e : objects) removed = removed || SameElement(existing, e);
        if (!removed) kept.push_back(existing);
      }
      list = std::move(kept);
    }
    data[key] = std::move(list);
  } else if (op == "AddRelation" || op == "RemoveRelation") {
    const json& objects = Objects(operation);
    std::string targetClass;
    // The target class comes from the existing Relation marker, or else from the first pointer.
    // Every pointer must match it.
    if (present) {
      if (TypeOf(*current) != "Relation") WrongType("not a relation: " + key);
      targetClass = current->value("className", "");
    }
    for (const json& pointer : objects) {
      if (TypeOf(pointer) != "Pointer") WrongType("a relation holds pointers only");
      std::string pointerClass = pointer["className"].get<std::string>();
      if (targetClass.empty()) targetClass = pointerClass;
      if (pointerClass != targetClass) WrongType("a relation holds objects of one class only");
      // Each pointer goes to the context as a link between this object and the target; the field
      // itself keeps only the class marker.
      context.relate(object.className, object.objectId, key, targetClass,
                     pointer["objectId"].get<std::string>(), op == "AddRelation");
    }
    // With no existing relation and an empty "objects", the field is left untouched.
    if (!targetClass.empty()) data[key] = json{{"__type", "Relation"}, {"className", targetClass}};
  } else if (op == "Batch") {
    auto ops = operation.find("ops");
    if (ops == operation.end() || !ops->is_array()) WrongType("\"ops\" must be a list");
    // Inner operations apply to the same key in order, each seeing the previous result; a Batch
    // inside a Batch recurses.
    for (const json& inner : *ops) {
      if (!inner.is_object() || !inner.contains("__op"))
        WrongType("\"ops\" holds field operations");
      ApplyOne(key, inner, object, context);
    }
  } else {
    WrongType("unknown field operation: " + op.substr(0, 32));
  }
}

}  // namespace humvolt::bkserver
