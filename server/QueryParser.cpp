/*
 * Turns the JSON parameters of a "find" into a Query, checking every name, operand and limit so
 * later stages get only validated input. Parse reads the top level, whose where clause sits under
 * "data" and class under "classname". $inQuery, $notInQuery, $select and $dontSelect parse their
 * inner queries with ParseQuery under "where" and "className". ParseWhere handles $or, $relatedTo
 * and per-key conditions, and ParseKeyConditions turns each key's conditions into Constraints. The
 * depth argument grows by one per $or level or inner query and stops at kMaxNesting. Failures are
 * thrown as CommandError, mostly kInvalidQuery or kIncorrectType.
 */
#include "server/QueryParser.hpp"

#include <re2/re2.h>

#include <cmath>
#include <map>

#include "server/Names.hpp"
#include "server/ServerError.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;
using Kind = Constraint::Kind;

// Marked noreturn so callers can treat a call as the end of a path, as ParseCount does before
// using its value.
[[noreturn]] void Invalid(const std::string& message) {
  throw CommandError(kInvalidQuery, message);
}

// Returns the "__type" string of a typed value such as a Pointer or Date map, or an empty string
// for anything untyped.
std::string TypeOf(const json& v) {
  if (v.is_object() && v.contains("__type") && v["__type"].is_string()) {
    return v["__type"].get<std::string>();
  }
  return "";
}

// "10" or 10 as a non-negative integer.
long ParseCount(const json& value, const char* name) {
  // Starts at -1 so that any other JSON type (a bool, a float, null) ends in the negative check
  // below.
  long out = -1;
  if (value.is_number_integer()) {
    out = value.get<long>();
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // At most nine digits keeps std::stol in range, and a sign, a space or "1e3" fails here. For
    // example, "10" gives 10 and "-5" is rejected here, while the JSON integer -5 fails the check
    // below.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      Invalid(std::string("invalid \"") + name + "\": " + text.substr(0, 32));
    }
    out = std::stol(text);
  }
  if (out < 0) Invalid(std::string("invalid \"") + name + "\"");
  return out;
}

std::vector<std::string> SplitList(const json& value, const char* name) {
  if (!value.is_string())
    throw CommandError(kIncorrectType, std::string("\"") + name + "\" must be a string");
  std::vector<std::string> out;
  const std::string& text = value.get_ref<const std::string&>();
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string part =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Empty parts are dropped: "a,,b," yields a and b, and an empty string yields an empty list.
    if (!part.empty()) out.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

void CheckGeoPoint(const json& point) {
  if (TypeOf(point) != "GeoPoint" || !point.contains("latitude") || !point.contains("longitude") ||
      !point["latitude"].is_number() || !point["longitude"].is_number()) {
    throw CommandError(kIncorrectType, "expected a GeoPoint");
  }
}

// Operands that compare: scalars and the typed values that have an order or
// an identity; a nested plain map or list is compared as a whole.
void CheckComparable(const json& v, bool ordering) {
  std::string type = TypeOf(v);
  if (ordering) {
    // Ordering accepts a "Date" map without looking at its "iso" field; equality below does
    // require it.
    if (v.is_string() || v.is_number() || type == "Date") return;
    throw CommandError(kIncorrectType,
                       "cannot order by a value of this kind: " + v.dump().substr(0, 64));
  }
  // Plain maps, lists and scalars fall through and are compared whole. A typed map passes only
  // with the fields its type needs, so {"__type":"Date"} without "iso" ends in the final throw.
  if (v.is_object() && !type.empty()) {
    if (type == "Date" && v.contains("iso") && v["iso"].is_string()) return;
    if (type == "Pointer" && v.contains("objectId") && v["objectId"].is_string() &&
        v.contains("className") && v["className"].is_string()) {
      Names::CheckClassName(v["className"].get<std::string>());
      return;
    }
    if (type == "GeoPoint") {
      CheckGeoPoint(v);
      return;
    }
    if (type == "Bytes" || type == "File") return;
    throw CommandError(kIncorrectType, "cannot compare with a value of type " + type);
  }
}

}  // namespace

// Top-level finds use "data" and "classname" as their clause and class names, unlike inner
// queries.
Query QueryParser::Parse(const json& params) { return ParseQuery(params, "data", "classname", 0); }

Query QueryParser::ParseQuery(const json& params, const char* whereName, const char* classNameName,
                              int depth) {
  if (!params.is_object()) throw CommandError(kIncorrectType, "a query must be a map");
  Query query;
  auto className = params.find(classNameName);
  if (className == params.end() || !className->is_string()) {
    Invalid(std::string("a query needs \"") + classNameName + "\"");
  }
  query.className = className->get<std::string>();
  Names::CheckClassName(query.className);

  if (auto where = params.find(whereName); where != params.end() && !where->is_null()) {
    query.where = ParseWhere(*where, depth);
  }
  if (auto order = params.find("order"); order != params.end()) {
    for (std::string key : SplitList(*order, "order")) {
      OrderKey orderKey;
      // SplitList drops empty parts, so key[0] exists. A lone "-" leaves an empty key that
      // CheckKeyName rejects.
      if (key[0] == '-') {
        orderKey.descending = true;
        key.erase(0, 1);
      }
      Names::CheckKeyName(key);
      orderKey.key = key;
      query.order.push_back(orderKey);
    }
  }
  // The default applies when "limit" is absent, and a given limit is capped at kMaxLimit. Skip has
  // no cap here.
  query.limit = kDefaultLimit;
  if (auto limit = params.find("limit"); limit != params.end()) {
    query.limit = std::min(ParseCount(*limit, "limit"), kMaxLimit);
  }
  if (auto skip = params.find("skip"); skip != params.end()) query.skip = ParseCount(*skip, "skip");
  if (auto fields = params.find("fields"); fields != params.end()) {
    query.keys = SplitList(*fields, "fields");
    for (const std::string& key : *query.keys) Names::CheckKeyName(key);
  }
  if (auto include = params.find("include"); include != params.end()) {
    for (const std::string& path : SplitList(*include, "include")) {
      std::vector<std::string> keys;
      size_t start = 0;
      // Each dot-separated segment must be a valid key, so "a..b" or a trailing dot fails, while
      // "owner.team" becomes the path owner, team.
      while (true) {
        size_t dot = path.find('.', start);
        std::string key =
            path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        Names::CheckKeyName(key);
        keys.push_back(key);
        if (dot == std::string::npos) break;
        start = dot + 1;
      }
      // The segment count is checked after every segment has passed, so a long path of valid keys
      // fails only here.
      if (keys.size() > static_cast<size_t>(kMaxNesting)) Invalid("include path too deep: " + path);
      query.include.push_back(keys);
    }
  }
  if (auto count = params.find("count"); count != params.end()) {
    // Only "1", the number 1 or true turn counting on; the string "true" or 0 leave it off.
    query.count = (count->is_string() && *count == "1") || (count->is_number() && *count == 1) ||
                  (count->is_boolean() && count->get<bool>());
  }
  return query;
}

Where QueryParser::ParseWhere(const json& where, int depth) {
  if (!where.is_object()) throw CommandError(kIncorrectType, "a where clause must be a map");
  Where out;
  for (const auto& [key, value] : where.items()) {
    if (key == "$or") {
      if (!value.is_array() || value.empty()) Invalid("\"$or\" needs a non-empty list");
      // The check comes before recursing, so each $or level adds one to depth and nesting past
      // kMaxNesting is refused.
      if (depth >= kMaxNesting) Invalid("\"$or\" nested too deep");
      for (const json& clause : value) out.anyOf.push_back(ParseWhere(clause, depth + 1));
      continue;
    }
    if (key == "$relatedTo") {
      if (!value.is_object() || !value.contains("object") || !value.contains("key") ||
          !value["key"].is_string()) {
        Invalid("\"$relatedTo\" needs \"object\" and \"key\"");
      }
      const json& object = value["object"];
      // $relatedTo needs a Pointer map with string className and objectId, and both names are then
      // validated like any other.
      if (TypeOf(object) != "Pointer" || !object.contains("objectId") ||
          !object["objectId"].is_string() || !object.contains("className") ||
          !object["className"].is_string()) {
        throw CommandError(kIncorrectType, "\"$relatedTo\" needs a pointer to a saved object");
      }
      RelatedTo related{object["className"].get<std::string>(),
                        object["objectId"].get<std::string>(), value["key"].get<std::string>()};
      Names::CheckClassName(related.className);
      Names::CheckKeyName(related.key);
      out.relatedTo = related;
      continue;
    }
    // Any other key starting with '$' is refused. The remaining keys are field names, checked as
    // key names and expanded into constraints.
    if (!key.empty() && key[0] == '$') Invalid("unknown top-level condition: " + key.substr(0, 32));
    Names::CheckKeyName(key);
    ParseKeyConditions(key, value, out, depth);
  }
  return out;
}

void QueryParser::ParseKeyConditions(const std::string& key, const json& conditions, Where& where,
                                     int depth) {
  // nlohmann::json keeps object keys sorted, and '$' sorts before letters, digits and '_'. A map
  // with a $-key among such keys therefore begins with it and is read as conditions, and its plain
  // keys then fail as unknown conditions. {"__type":"Date","iso":...} begins with "__type" and is
  // an equality operand.
  bool isConditionMap = conditions.is_object() && !conditions.empty() &&
                        conditions.begin().key().size() > 0 && conditions.begin().key()[0] == '$';
  if (!isConditionMap) {
    CheckComparable(conditions, false);
    Constraint c;
    c.kind = Kind::kEqual;
    c.key = key;
    c.operand = conditions;
    where.constraints.push_back(std::move(c));
    return;
  }
  // Operators outside this table, "$eq" included, are refused as unknown conditions below.
  static const std::map<std::string, Kind> kKinds = {
      {"$ne", Kind::kNotEqual},
      {"$lt", Kind::kLess},
      {"$lte", Kind::kLessOrEqual},
      {"$gt", Kind::kGreater},
      {"$gte", Kind::kGreaterOrEqual},
      {"$in", Kind::kIn},
      {"$nin", Kind::kNotIn},
      {"$all", Kind::kAll},
      {"$exists", Kind::kExists},
      {"$regex", Kind::kRegex},
      {"$nearSphere", Kind::kNearSphere},
      {"$within", Kind::kWithinBox},
      {"$inQuery", Kind::kInQuery},
      {"$notInQuery", Kind::kNotInQuery},
      {"$select", Kind::kSelect},
      {"$dontSelect", Kind::kDontSelect},
  };
  // "$options" and "$maxDistance" qualify another condition of the key.
  std::optional<double> maxDistance;
  std::string options;
  // $maxDistance and $options are read before the loop because they qualify the $nearSphere or
  // $regex of the same map, wherever those appear in it.
  if (auto it = conditions.find("$maxDistance"); it != conditions.end()) {
    if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0) {
      throw CommandError(kIncorrectType, "\"$maxDistance\" must be a non-negative number");
    }
    maxDistance = it->get<double>();
    // A $maxDistance without $nearSphere in the same map is refused even though its value was
    // valid.
    if (!conditions.contains("$nearSphere")) Invalid("\"$maxDistance\" needs \"$nearSphere\"");
  }
  if (auto it = conditions.find("$options"); it != conditions.end()) {
    if (!it->is_string()) throw CommandError(kIncorrectType, "\"$options\" must be a string");
    options = it->get<std::string>();
    for (char c : options) {
      // Only i, m and s are accepted, so "ix" fails on x.
      if (c != 'i' && c != 'm' && c != 's') Invalid(std::string("unsupported regex option: ") + c);
    }
    if (!conditions.contains("$regex")) Invalid("\"$options\" needs \"$regex\"");
  }
  // Every remaining operator adds its own Constraint on the same key, so {"$gt":1,"$lt":5} yields
  // two constraints that must both hold.
  for (const auto& [name, operand] : conditions.items()) {
    if (name == "$maxDistance" || name == "$options") continue;
    auto kind = kKinds.find(name);
    if (kind == kKinds.end()) Invalid("unknown condition: " + name.substr(0, 32));
    Constraint c;
    c.kind = kind->second;
    c.key = key;
    c.operand = operand;
    switch (c.kind) {
      case Kind::kNotEqual:
        CheckComparable(operand, false);
        break;
      case Kind::kLess:
      case Kind::kLessOrEqual:
      case Kind::kGreater:
      case Kind::kGreaterOrEqual:
        CheckComparable(operand, true);
        break;
      case Kind::kIn:
      case Kind::kNotIn:
      case Kind::kAll:
        if (!operand.is_array()) throw CommandError(kIncorrectType, name + " needs a list");
        // Lists are capped at 1000 elements, and each element is checked like an equality operand.
        if (operand.size() > 1000) Invalid(name + " list too long");
        for (const json& element : operand) CheckComparable(element, false);
        break;
      case Kind::kExists:
        if (!operand.is_boolean())
          throw CommandError(kIncorrectType, "\"$exists\" needs true or false");
        c.exists = operand.get<bool>();
        break;
      case Kind::kRegex:
        if (!operand.is_string()) throw CommandError(kIncorrectType, "\"$regex\" needs a string");
        if (operand.get_ref<const std::string&>().size() > 1024)
          Invalid("\"$regex\" longer than 1024");
        {
          // The pattern is compiled with RE2 only to check its syntax, with error logging off. The
          // Constraint keeps the pattern text and the options, not the compiled expression.
          re2::RE2::Options reOptions;
          reOptions.set_log_errors(false);
          re2::RE2 check(operand.get<std::string>(), reOptions);
          if (!check.ok()) Invalid("invalid regular expression: " + check.error().substr(0, 64));
        }
        c.regexOptions = options;
        break;
      case Kind::kNearSphere:
        CheckGeoPoint(operand);
        c.maxDistance = maxDistance;
        break;
      case Kind::kWithinBox: {
        if (!operand.is_object() || !operand.contains("$box") || !operand["$box"].is_array() ||
            operand["$box"].size() != 2) {
          Invalid("\"$within\" needs \"$box\" with two points");
        }
        CheckGeoPoint(operand["$box"][0]);
        CheckGeoPoint(operand["$box"][1]);
        // The stored operand becomes the two-point list itself rather than the map holding "$box".
        c.operand = operand["$box"];
        break;
      }
      case Kind::kInQuery:
      case Kind::kNotInQuery:
        if (depth >= kMaxNesting) Invalid("inner queries nested too deep");
        // An inner query is a full query under the inner key names and counts one level deeper.
        c.inner = std::make_shared<Query>(ParseQuery(operand, "where", "className", depth + 1));
        break;
      case Kind::kSelect:
      case Kind::kDontSelect:
        if (depth >= kMaxNesting) Invalid("inner queries nested too deep");
        if (!operand.is_object() || !operand.contains("query") || !operand.contains("key") ||
            !operand["key"].is_string()) {
          Invalid(name + " needs \"query\" and \"key\"");
        }
        c.inner =
            std::make_shared<Query>(ParseQuery(operand["query"], "where", "className", depth + 1));
        // The key is checked after the inner query has parsed, so errors in the inner query are
        // reported first.
        c.innerKey = operand["key"].get<std::string>();
        Names::CheckKeyName(c.innerKey);
        break;
      // Never produced from kKinds; listed so the switch names every Kind.
      case Kind::kEqual:
        break;
    }
    where.constraints.push_back(std::move(c));
  }
}

}  // namespace humvolt::bkserver
