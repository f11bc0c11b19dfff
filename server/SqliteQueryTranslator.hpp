#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "server/Query.hpp"
#include "server/SqliteConnection.hpp"

namespace humvolt::bkserver {

// Translates a Query into one SQLite statement over the class's table
// "o_<Class>" (columns id, created_at, updated_at, data as JSON text). Key
// and class names were validated by the parser, so they appear in the text;
// every operand travels as a bound parameter.
class SqliteQueryTranslator {
 public:
  struct Statement {
    std::string sql;
    std::vector<SqlParam> params;
  };

  // `classExists` says whether a class has a table; a query over a class
  // without one matches nothing.
  explicit SqliteQueryTranslator(std::function<bool(const std::string&)> classExists);

  // SELECT id, created_at, updated_at, data ... with order, limit and skip.
  Statement select(const Query& query);
  // SELECT count(*) ... with the same where clause.
  Statement count(const Query& query);

  // The keys whose top-level conditions an index on json_extract(data,
  // '$.key') can serve.
  static std::set<std::string> IndexableKeys(const Query& query);
  static std::string TableName(const std::string& className);
  static std::string IndexExpression(const std::string& key);

 private:
  std::string where(const Where& where, std::vector<SqlParam>& params);
  std::string constraint(const Constraint& c, std::vector<SqlParam>& params);
  std::string innerSelect(const Query& inner, const std::string& column,
                          std::vector<SqlParam>& params);

  std::function<bool(const std::string&)> classExists_;
};

}  // namespace humvolt::bkserver
