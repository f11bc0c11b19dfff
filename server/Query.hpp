#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace humvolt::bkserver {

struct Query;

// One condition on one key of a "find". Operands are stored values in their
// JSON form ("Date", "Pointer" and "GeoPoint" maps included).
struct Constraint {
  enum class Kind {
    kEqual,
    kNotEqual,
    kLess,
    kLessOrEqual,
    kGreater,
    kGreaterOrEqual,
    kIn,
    kNotIn,
    kAll,
    kExists,
    kRegex,
    kNearSphere,  // operand: GeoPoint; maxDistance in radians when given
    kWithinBox,   // operand: list (south-west point, north-east point)
    kInQuery,     // the key holds a pointer to an object the inner query finds
    kNotInQuery,
    kSelect,  // the key's value is among the inner query's values of innerKey
    kDontSelect,
  };
  Kind kind = Kind::kEqual;
  std::string key;
  nlohmann::json operand;
  bool exists = true;                 // kExists
  std::string regexOptions;           // kRegex: some of "i", "m", "s"
  std::optional<double> maxDistance;  // kNearSphere
  std::shared_ptr<Query> inner;       // kInQuery ... kDontSelect
  std::string innerKey;               // kSelect, kDontSelect
};

// Objects of the class that the relation `key` of the object (className,
// objectId) holds.
struct RelatedTo {
  std::string className;
  std::string objectId;
  std::string key;
};

// A where clause: every constraint holds, and when `anyOf` is not empty, at
// least one of its clauses holds too.
struct Where {
  std::vector<Constraint> constraints;
  std::vector<Where> anyOf;
  std::optional<RelatedTo> relatedTo;
};

struct OrderKey {
  std::string key;
  bool descending = false;
};

// A parsed "find": class, where clause and the shape of the answer. Names
// are validated; nothing in it is SQL.
struct Query {
  std::string className;
  Where where;
  std::vector<OrderKey> order;
  long limit = 0;  // always set by the parser (a default when absent)
  long skip = 0;
  std::optional<std::vector<std::string>> keys;   // "fields"
  std::vector<std::vector<std::string>> include;  // pointer paths, split at "."
  bool count = false;
};

}  // namespace humvolt::bkserver
