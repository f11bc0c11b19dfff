/*
 * Builds SQL text and a matching list of bound parameters from a parsed Query. where joins one
 * fragment per constraint with AND, adds an OR group for anyOf and a relations subquery for
 * relatedTo, and recurses through innerSelect for conditions that name another query. Every
 * fragment appends its parameters in the order its "?" marks appear, so helpers must be called in
 * the order of the text they produce. A value lives either in a fixed column or inside the JSON
 * data column, reached through json_extract and json_type. Typed maps (Date, Pointer, GeoPoint)
 * are compared through their subfields.
 */
#include "server/SqliteQueryTranslator.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;
using Kind = Constraint::Kind;

// The "__type" tag of a typed map such as Date or Pointer; "" for anything else.
std::string TypeOf(const json& v) {
  if (v.is_object() && v.contains("__type") && v["__type"].is_string()) {
    return v["__type"].get<std::string>();
  }
  return "";
}

// Where a value sits: one of the object's own columns, a key of its data
// (a literal JSON path), or an element of a list being walked by json_each
// (a path computed per row).
struct Location {
  std::string column;       // "id", "created_at", "updated_at" or empty
  std::string path;         // "$.key" for a literal path; empty when dynamic
  std::string dynamicPath;  // an SQL expression giving the path

  // objectId, createdAt and updatedAt live in columns; every other key is a top-level member of
  // data.
  static Location ForKey(const std::string& key) {
    Location loc;
    if (key == "objectId") {
      loc.column = "id";
    } else if (key == "createdAt") {
      loc.column = "created_at";
    } else if (key == "updatedAt") {
      loc.column = "updated_at";
    } else {
      loc.path = "$." + key;
    }
    return loc;
  }

  // The SQL value at this location, or at `sub` (".iso", ".objectId") below.
  std::string value(const std::string& sub = "") const {
    // A column has no subfields, except that a Date's .iso is the column text itself; any other
    // subfield gives NULL, which matches nothing.
    if (!column.empty()) return (sub.empty() || sub == ".iso") ? column : "NULL";
    if (!path.empty()) return "json_extract(data,'" + path + sub + "')";
    if (sub.empty()) return "json_extract(data," + dynamicPath + ")";
    // For a dynamic path the subfield is joined in SQL: a je.fullkey of '$.tags[2]' with '.iso'
    // gives '$.tags[2].iso'.
    return "json_extract(data," + dynamicPath + "||'" + sub + "')";
  }
  std::string type(const std::string& sub = "") const {
    // Columns hold text, so they report 'text', as json_type does for strings.
    if (!column.empty()) return "'text'";
    if (!path.empty()) return "json_type(data,'" + path + sub + "')";
    if (sub.empty()) return "json_type(data," + dynamicPath + ")";
    return "json_type(data," + dynamicPath + "||'" + sub + "')";
  }
};

// Unsigned JSON numbers are bound as doubles because they may not fit int64; values that are not
// scalars are bound as their JSON text.
SqlParam Scalar(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number()) return v.get<double>();
  return v.dump();
}

std::string Equal(const Location& loc, const json& v, std::vector<SqlParam>& params) {
  std::string type = TypeOf(v);
  // Booleans are matched by json_type, which reports 'true' or 'false'. json_extract would turn
  // them into 1 and 0, equal to numbers.
  if (v.is_boolean()) return loc.type() + (v.get<bool>() ? "='true'" : "='false'");
  // null matches both a missing key, where json_type is NULL, and a stored JSON null.
  if (v.is_null()) return "(" + loc.type() + " IS NULL OR " + loc.type() + "='null')";
  if (v.is_string() && v.get_ref<const std::string&>().find('\0') != std::string::npos &&
      !loc.path.empty()) {
    // SQLite's json_extract ends its text at a NUL; compare the JSON forms.
    params.push_back(v.get<std::string>());
    // The -> operator yields the member as JSON text, which is compared with the operand quoted
    // the same way.
    return "(data->'" + loc.path + "')=json_quote(?)";
  }
  if (v.is_string() || v.is_number()) {
    params.push_back(Scalar(v));
    return loc.value() + "=?";
  }
  // A Date compares its iso text; on a column that is the column itself.
  if (type == "Date") {
    params.push_back(v["iso"].get<std::string>());
    return loc.value(".iso") + "=?";
  }
  if (type == "Pointer") {
    params.push_back(v["objectId"].get<std::string>());
    params.push_back(v["className"].get<std::string>());
    // A Pointer matches only when both its objectId and its className match.
    return "(" + loc.value(".objectId") + "=? AND " + loc.value(".className") + "=?)";
  }
  if (type == "GeoPoint") {
    params.push_back(v["latitude"].get<double>());
    params.push_back(v["longitude"].get<double>());
    return "(" + loc.value(".latitude") + "=? AND " + loc.value(".longitude") + "=?)";
  }
  // Any other map or list: stored text is compact with sorted keys, so
  // equal values have equal text.
  params.push_back(v.dump());
  return loc.value() + "=?";
}

std::string Compare(const Location& loc, const json& v, const char* op,
                    std::vector<SqlParam>& params) {
  if (TypeOf(v) == "Date") {
    params.push_back(v["iso"].get<std::string>());
    return loc.value(".iso") + op + "?";
  }
  params.push_back(Scalar(v));
  // Columns are all text, so no type guard is needed.
  if (!loc.column.empty()) return loc.value() + op + "?";
  // Keep numbers and texts apart: SQLite orders every text above every number.
  std::string guard =
      v.is_string() ? loc.type() + "='text'" : loc.type() + " IN ('integer','real')";
  return "(" + loc.value() + op + "? AND " + guard + ")";
}

std::string In(const Location& loc, const json& list, std::vector<SqlParam>& params) {
  // An empty list matches nothing.
  if (list.empty()) return "0";
  bool plain = true;
  for (const json& e : list) plain = plain && (e.is_string() || e.is_number());
  // A list of only strings and numbers becomes one IN list. Any typed map, boolean or null sends
  // every element through Equal, joined with OR.
  if (plain) {
    std::string sql = loc.value() + " IN (";
    for (size_t i = 0; i < list.size(); ++i) {
      sql += i ? ",?" : "?";
      params.push_back(Scalar(list[i]));
    }
    return sql + ")";
  }
  std::string sql = "(";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) sql += " OR ";
    sql += Equal(loc, list[i], params);
  }
  return sql + ")";
}

// A condition that is NULL, as on a missing key, counts as false, so its negation holds: $ne 5
// matches objects without the key.
std::string Not(const std::string& condition) { return "COALESCE((" + condition + "),0)=0"; }

std::string GeoDistance(const Location& loc, const json& point, std::vector<SqlParam>& params) {
  params.push_back(point["latitude"].get<double>());
  params.push_back(point["longitude"].get<double>());
  // Yields NULL when the location holds no numeric latitude and longitude, because
  // bk_sphere_distance returns NULL then.
  return "bk_sphere_distance(" + loc.value(".latitude") + "," + loc.value(".longitude") + ",?,?)";
}

}  // namespace

SqliteQueryTranslator::SqliteQueryTranslator(std::function<bool(const std::string&)> classExists)
    : classExists_(std::move(classExists)) {}

// The class name goes into the SQL text inside double quotes with an o_ prefix: Game becomes
// "o_Game".
std::string SqliteQueryTranslator::TableName(const std::string& className) {
  return "\"o_" + className + "\"";
}

std::string SqliteQueryTranslator::IndexExpression(const std::string& key) {
  // Must be the same text Location::value produces for a key, or SQLite will not match the index
  // to the query.
  return "json_extract(data,'$." + key + "')";
}

std::set<std::string> SqliteQueryTranslator::IndexableKeys(const Query& query) {
  std::set<std::string> keys;
  for (const Constraint& c : query.where.constraints) {
    // Column keys are skipped; only keys inside data need an expression index.
    if (Location::ForKey(c.key).path.empty()) continue;
    switch (c.kind) {
      case Kind::kEqual:
      case Kind::kIn:
        // Equality qualifies only with a string or number, which Equal turns into
        // json_extract(...)=?; every $in qualifies.
        if (c.operand.is_string() || c.operand.is_number() || c.kind == Kind::kIn)
          keys.insert(c.key);
        break;
      case Kind::kLess:
      case Kind::kLessOrEqual:
      case Kind::kGreater:
      case Kind::kGreaterOrEqual:
        // Ranges qualify unless the operand is typed; a Date compares its .iso subfield rather
        // than the key's own value.
        if (TypeOf(c.operand).empty()) keys.insert(c.key);
        break;
      default:
        break;
    }
  }
  return keys;
}

std::string SqliteQueryTranslator::where(const Where& w, std::vector<SqlParam>& params) {
  std::vector<std::string> parts;
  for (const Constraint& c : w.constraints) parts.push_back(constraint(c, params));
  if (!w.anyOf.empty()) {
    std::string any = "(";
    for (size_t i = 0; i < w.anyOf.size(); ++i) {
      if (i) any += " OR ";
      any += "(" + where(w.anyOf[i], params) + ")";
    }
    parts.push_back(any + ")");
  }
  // relatedTo keeps only objects listed in relations as targets of the owner's key.
  if (w.relatedTo) {
    params.push_back(w.relatedTo->className);
    params.push_back(w.relatedTo->objectId);
    params.push_back(w.relatedTo->key);
    parts.push_back(
        "id IN (SELECT target_id FROM relations WHERE owner_class=? AND owner_id=? AND key=?)");
  }
  // With no conditions every row matches.
  if (parts.empty()) return "1";
  std::string sql;
  for (size_t i = 0; i < parts.size(); ++i) sql += (i ? " AND " : "") + parts[i];
  return sql;
}

std::string SqliteQueryTranslator::innerSelect(const Query& inner, const std::string& column,
                                               std::vector<SqlParam>& params) {
  // An inner query over a class without a table selects nothing, so $inQuery then matches nothing
  // and $notInQuery matches everything.
  if (!classExists_(inner.className)) return "SELECT NULL WHERE 0";
  return "SELECT " + column + " FROM " + TableName(inner.className) + " WHERE " +
         where(inner.where, params);
}

std::string SqliteQueryTranslator::constraint(const Constraint& c, std::vector<SqlParam>& params) {
  Location loc = Location::ForKey(c.key);
  switch (c.kind) {
    case Kind::kEqual:
      return Equal(loc, c.operand, params);
    case Kind::kNotEqual:
      return Not(Equal(loc, c.operand, params));
    case Kind::kLess:
      return Compare(loc, c.operand, "<", params);
    case Kind::kLessOrEqual:
      return Compare(loc, c.operand, "<=", params);
    case Kind::kGreater:
      return Compare(loc, c.operand, ">", params);
    case Kind::kGreaterOrEqual:
      return Compare(loc, c.operand, ">=", params);
    case Kind::kIn:
      return In(loc, c.operand, params);
    case Kind::kNotIn:
      return Not(In(loc, c.operand, params));
    case Kind::kAll: {
      // $all on a column never matches.
      if (!loc.column.empty()) return "0";
      // The key must hold a list, and each operand element must equal some element of it:
      // ["a","b"] adds two EXISTS subqueries over json_each, each testing the value at je.fullkey.
      std::string sql = "(" + loc.type() + "='array'";
      for (const json& element : c.operand) {
        Location each;
        each.dynamicPath = "je.fullkey";
        sql += " AND EXISTS (SELECT 1 FROM json_each(data,'" + loc.path + "') AS je WHERE " +
               Equal(each, element, params) + ")";
      }
      return sql + ")";
    }
    case Kind::kExists:
      // Columns are always present, so $exists true matches every row.
      if (!loc.column.empty()) return c.exists ? "1" : "0";
      // json_type is NULL only for an absent key; a stored JSON null reports 'null' and counts as
      // existing.
      return loc.type() + (c.exists ? " IS NOT NULL" : " IS NULL");
    case Kind::kRegex:
      params.push_back(c.operand.get<std::string>());
      params.push_back(c.regexOptions);
      return "bk_regex(" + loc.value() + ",?,?)";
    case Kind::kNearSphere: {
      std::string distance = GeoDistance(loc, c.operand, params);
      // Without a maximum, every object with a numeric point matches; nearest-first order comes
      // from select.
      if (!c.maxDistance) return distance + " IS NOT NULL";
      params.push_back(*c.maxDistance);
      return distance + "<=?";
    }
    case Kind::kWithinBox: {
      // The operand holds the southwest corner, then the northeast one.
      const json& sw = c.operand[0];
      const json& ne = c.operand[1];
      params.push_back(sw["latitude"].get<double>());
      params.push_back(ne["latitude"].get<double>());
      std::string sql = "(" + loc.value(".latitude") + " BETWEEN ? AND ?";
      double west = sw["longitude"].get<double>();
      double east = ne["longitude"].get<double>();
      params.push_back(west);
      params.push_back(east);
      // Example: west 170 and east -170 span the 180th meridian, so longitude must be >=170 or
      // <=-170.
      if (west <= east) {
        sql += " AND " + loc.value(".longitude") + " BETWEEN ? AND ?)";
      } else {  // the box crosses the 180th meridian
        sql += " AND (" + loc.value(".longitude") + ">=? OR " + loc.value(".longitude") + "<=?))";
      }
      // The type guard keeps text latitudes out, since BETWEEN would order text above every
      // number.
      return "(" + loc.type(".latitude") + " IN ('integer','real') AND " + sql + ")";
    }
    case Kind::kInQuery:
    case Kind::kNotInQuery: {
      // The field must be a Pointer to the inner class whose objectId is among the inner rows'
      // ids. The className parameter is pushed before innerSelect pushes its own, matching the
      // text order.
      params.push_back(c.inner->className);
      std::string sql = "(" + loc.value(".className") + "=? AND " + loc.value(".objectId") +
                        " IN (" + innerSelect(*c.inner, "id", params) + "))";
      return c.kind == Kind::kInQuery ? sql : Not(sql);
    }
    case Kind::kSelect:
    case Kind::kDontSelect: {
      // The inner key is read from each inner row, and this object's key must equal one of those
      // values.
      Location innerLoc = Location::ForKey(c.innerKey);
      std::string sql =
          loc.value() + " IN (" + innerSelect(*c.inner, innerLoc.value(), params) + ")";
      return c.kind == Kind::kSelect ? sql : Not(sql);
    }
  }
  return "0";
}

SqliteQueryTranslator::Statement SqliteQueryTranslator::select(const Query& query) {
  Statement out;
  // where runs first, so its parameters lead, as WHERE comes before ORDER BY in the text. Order
  // parameters collect separately and are appended after them.
  std::string whereSql = where(query.where, out.params);
  std::vector<SqlParam> orderParams;
  std::string order;
  for (const OrderKey& key : query.order) {
    order += (order.empty() ? "" : ",") + Location::ForKey(key.key).value() +
             (key.descending ? " DESC" : " ASC");
  }
  if (order.empty()) {
    // Nearest first when a key is searched near a point.
    for (const Constraint& c : query.where.constraints) {
      if (c.kind == Kind::kNearSphere) {
        // Only the first $nearSphere sets the order, and only when no explicit order was given.
        order = GeoDistance(Location::ForKey(c.key), c.operand, orderParams) + " ASC";
        break;
      }
    }
  }
  out.sql = "SELECT id, created_at, updated_at, data FROM " + TableName(query.className) +
            " WHERE " + whereSql;
  if (!order.empty()) out.sql += " ORDER BY " + order;
  // limit and skip are always the last two parameters.
  out.sql += " LIMIT ? OFFSET ?";
  for (SqlParam& p : orderParams) out.params.push_back(std::move(p));
  out.params.push_back(static_cast<std::int64_t>(query.limit));
  out.params.push_back(static_cast<std::int64_t>(query.skip));
  return out;
}

SqliteQueryTranslator::Statement SqliteQueryTranslator::count(const Query& query) {
  Statement out;
  // The count uses the same where clause but ignores order, limit and skip.
  out.sql = "SELECT count(*) FROM " + TableName(query.className) + " WHERE " +
            where(query.where, out.params);
  return out;
}

}  // namespace humvolt::bkserver
