#pragma once

#include <nlohmann/json.hpp>

#include "server/Query.hpp"

namespace humvolt::bkserver {

// Turns the parameters of a "find" into a Query. Throws CommandError: 102 for
// a condition or option it cannot run, 103/105 for bad names, 111 for
// operands of the wrong kind. Inner queries nest at most kMaxNesting deep.
class QueryParser {
 public:
  static constexpr long kDefaultLimit = 1000;
  static constexpr long kMaxLimit = 10000;
  static constexpr int kMaxNesting = 4;

  static Query Parse(const nlohmann::json& params);

 private:
  static Query ParseQuery(const nlohmann::json& params, const char* whereName,
                          const char* classNameName, int depth);
  static Where ParseWhere(const nlohmann::json& where, int depth);
  static void ParseKeyConditions(const std::string& key, const nlohmann::json& conditions,
                                 Where& where, int depth);
};

}  // namespace humvolt::bkserver
