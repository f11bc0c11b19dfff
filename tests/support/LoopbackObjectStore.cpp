/*
 * Answers "find" and "get" from objects held in memory per class name, and returns each reply as
 * complete JSON text. put parses a JSON list and appends its items under a class. For "find",
 * reply filters each map object of the class against the "data" constraints through Matches and
 * MatchesCondition, sorts the matches by "order", then pages and trims them. An operator the
 * filter does not know throws Unsupported, and reply turns that into the error 102. Every read and
 * write of the objects holds the store's one lock.
 */
#include "tests/support/LoopbackObjectStore.hpp"

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {
namespace {

// Carries the unknown key or operator name as its message, so reply can put it in the 102 error
// text.
struct Unsupported : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Numbers by value, strings by text, dates by their "iso" text.
std::optional<int> Compare(const BKValue& a, const BKValue& b) {
  if (a.isNumber() && b.isNumber()) {
    double x = a.number().doubleValue(), y = b.number().doubleValue();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.isString() && b.isString())
    return a.string().compare(b.string()) < 0 ? -1 : (a.string() == b.string() ? 0 : 1);
  if (a.isMap() && b.isMap() && a.get("__type") == BKValue("Date") &&
      b.get("__type") == BKValue("Date")) {
    // Dates go through the string branch, so their order is the order of their "iso" text.
    return Compare(a.get("iso"), b.get("iso"));
  }
  return std::nullopt;
}

// A list field matches when any element equals the value, so ["a","b"] equals "a". A list value
// compared with an equal whole list also matches.
bool Equals(const BKValue& field, const BKValue& value) {
  if (field == value) return true;
  if (field.isList()) {
    for (const BKValue& item : *field.list()) {
      if (item == value) return true;
    }
  }
  return false;
}

// Rewrites each \Q...\E span as literal text by escaping every regex metacharacter in it, because
// std::regex has no \Q. For example, "^\Qa.b\E" becomes "^a\.b". A \Q with no closing \E quotes
// the rest of the pattern.
std::string UnquoteRegex(const std::string& pattern) {
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern.compare(i, 2, "\\Q") == 0) {
      size_t end = pattern.find("\\E", i + 2);
      std::string literal =
          pattern.substr(i + 2, end == std::string::npos ? std::string::npos : end - i - 2);
      for (char c : literal) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
      }
      i = end == std::string::npos ? pattern.size() : end + 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

bool Matches(const BKMap& object, const BKValue& where);

// `present` tells a missing field from one stored as null, and only $exists uses it. The other
// operators see a missing field as a null BKValue.
bool MatchesCondition(const BKValue& field, bool present, const std::string& name,
                      const BKValue& operand) {
  // This uses the list-aware Equals, so a list field passes $ne only when none of its elements
  // equals the operand.
  if (name == "$ne") return !Equals(field, operand);
  if (name == "$gt" || name == "$gte" || name == "$lt" || name == "$lte") {
    std::optional<int> order = Compare(field, operand);
    if (!order) return false;
    if (name == "$gt") return *order > 0;
    if (name == "$gte") return *order >= 0;
    if (name == "$lt") return *order < 0;
    return *order <= 0;
  }
  if (name == "$in" || name == "$nin") {
    bool found = false;
    // An operand that is not a list finds nothing, so $in fails and $nin passes.
    if (operand.isList()) {
      for (const BKValue& item : *operand.list()) found = found || Equals(field, item);
    }
    return name == "$in" ? found : !found;
  }
  // Every operand item must be contained in the field. An empty operand list passes.
  if (name == "$all") {
    if (!operand.isList()) return false;
    for (const BKValue& item : *operand.list()) {
      if (!Equals(field, item)) return false;
    }
    return true;
  }
  // $exists true requires the field to be present. An operand that is not a bool counts as false.
  if (name == "$exists") return present == (operand.isBool() && operand.number().boolValue());
  if (name == "$regex") {
    if (!field.isString() || !operand.isString()) return false;
    return std::regex_search(field.string(), std::regex(UnquoteRegex(operand.string())));
  }
  // $options is accepted, but its flags are not passed to the $regex match.
  if (name == "$options") return true;
  // Any other operator ends matching for the whole request, and reply answers with the error 102.
  throw Unsupported(name);
}

// All keys of `where` must hold, so they combine as "and". A `where` that is not a map, such as
// absent "data", matches every object.
bool Matches(const BKMap& object, const BKValue& where) {
  if (!where.isMap()) return true;
  for (const auto& [key, constraint] : *where.map()) {
    // $or passes when at least one alternative matches. A missing or non-list value fails.
    if (key == "$or") {
      bool any = false;
      if (constraint.isList()) {
        for (const BKValue& alternative : *constraint.list())
          any = any || Matches(object, alternative);
      }
      if (!any) return false;
      continue;
    }
    if (!key.empty() && key[0] == '$') throw Unsupported(key);
    const BKValue* found = object.find(key);
    BKValue field = found ? *found : BKValue();
    // A map counts as a set of operators only when its first key, in the map's own order, starts
    // with "$". Typed values that have "__type", and empty maps, are compared by equality instead.
    bool isConditions = constraint.isMap() && !constraint.map()->contains("__type") &&
                        !constraint.map()->empty() && constraint.map()->begin()->first[0] == '$';
    if (!isConditions) {
      if (!Equals(field, constraint)) return false;
      continue;
    }
    for (const auto& [name, operand] : *constraint.map()) {
      if (!MatchesCondition(field, found != nullptr, name, operand)) return false;
    }
  }
  return true;
}

// A parameter that is missing or is not a string reads as "". A number sent instead of text is
// therefore ignored.
std::string Text(const BKValue& params, const char* key) {
  BKValue value = params.get(key);
  return value.isString() ? value.string() : "";
}

std::string ErrorBody(long code, const std::string& message) {
  return BKInternalUtils::serializeToJSON(BKValue::makeMap({{"code", code}, {"error", message}}));
}

}  // namespace

void LoopbackObjectStore::put(const std::string& className, const std::string& objectsJSON) {
  BKValue objects = BKInternalUtils::parseJSON(objectsJSON);
  // The check runs before the lock is taken. Repeated puts append, and duplicates are kept.
  if (!objects.isList()) throw std::invalid_argument("LoopbackObjectStore::put wants a JSON list");
  std::lock_guard<std::mutex> hold(lock_);
  for (const BKValue& object : *objects.list()) objects_[className].push_back(object);
}

bool LoopbackObjectStore::answers(const std::string& operation) const {
  std::lock_guard<std::mutex> hold(lock_);
  // Answers once any class holds objects, whichever class the request names.
  return !objects_.empty() && (operation == "find" || operation == "get");
}

std::string LoopbackObjectStore::reply(const std::string& operation, const BKValue& params) const {
  std::lock_guard<std::mutex> hold(lock_);
  // "get" returns the first object of the class whose "objectId" equals the requested one.
  // Otherwise it returns the error 101.
  if (operation == "get") {
    // The client's form ("classname", "data" with "objectId"), or the
    // flat one with "className" and "objectId".
    std::string className = Text(params, "classname");
    if (className.empty()) className = Text(params, "className");
    BKValue objectId = params.get("data").get("objectId");
    if (objectId.isNull()) objectId = params.get("objectId");
    auto found = objects_.find(className);
    if (found != objects_.end()) {
      for (const BKValue& object : found->second) {
        if (object.get("objectId") == objectId) {
          return BKInternalUtils::serializeToJSON(
              BKValue::makeMap({{"result", BKValue::makeMap({{"data", object}})}}));
        }
      }
    }
    return ErrorBody(101, "object not found for get");
  }
  std::vector<BKValue> matched;
  try {
    // "find" reads only "classname", never "className".
    auto found = objects_.find(Text(params, "classname"));
    if (found != objects_.end()) {
      for (const BKValue& object : found->second) {
        if (object.isMap() && Matches(*object.map(), params.get("data"))) matched.push_back(object);
      }
    }
  } catch (const Unsupported& unsupported) {
    return ErrorBody(102, std::string("unsupported constraint ") + unsupported.what());
  }
  std::string order = Text(params, "order");
  // For example, "-score,name" gives the keys "-score" and "name": score descending, then name
  // ascending. The stable sort keeps put order for ties and for values that do not compare.
  if (!order.empty()) {
    std::vector<std::string> keys;
    size_t start = 0;
    while (start <= order.size()) {
      size_t comma = order.find(',', start);
      keys.push_back(
          order.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    std::stable_sort(matched.begin(), matched.end(), [&](const BKValue& a, const BKValue& b) {
      for (const std::string& spec : keys) {
        bool descending = !spec.empty() && spec[0] == '-';
        std::string key = descending ? spec.substr(1) : spec;
        std::optional<int> order = Compare(a.get(key), b.get(key));
        if (order && *order != 0) return descending ? *order > 0 : *order < 0;
      }
      return false;
    });
  }
  auto result = std::make_shared<BKMap>();
  // The count is added only for the text "1". It counts all matches, before skip and limit apply.
  if (Text(params, "count") == "1") result->set("count", static_cast<int>(matched.size()));
  long skip = std::atol(Text(params, "skip").c_str());
  std::string limitText = Text(params, "limit");
  // Skip defaults to 0 and limit to 100. With skip "2" and limit "3" on 10 matches, the loop
  // returns matches 2, 3 and 4.
  long limit = limitText.empty() ? 100 : std::atol(limitText.c_str());
  std::string fields = Text(params, "fields");
  auto results = std::make_shared<BKList>();
  for (long i = skip;
       i < static_cast<long>(matched.size()) && static_cast<long>(results->size()) < limit; ++i) {
    BKValue object = matched[i];
    // A "fields" parameter, even an empty one, keeps objectId, createdAt and updatedAt plus the
    // named keys. Names match only whole between commas, so "a,b" keeps "a" but not "ab".
    if (!fields.empty() || params.map()->contains("fields")) {
      auto kept = std::make_shared<BKMap>();
      for (const auto& [key, value] : *object.map()) {
        bool always = key == "objectId" || key == "createdAt" || key == "updatedAt";
        if (always || ("," + fields + ",").find("," + key + ",") != std::string::npos) {
          kept->set(key, value);
        }
      }
      object = BKValue(std::move(kept));
    }
    results->push_back(BKValue::makeMap({{"data", object}}));
  }
  result->set("results", BKValue(std::move(results)));
  return BKInternalUtils::serializeToJSON(
      BKValue::makeMap({{"result", BKValue(std::move(result))}}));
}

}  // namespace humvolt
