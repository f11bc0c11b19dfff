#pragma once

#include <string_view>

#include "backend/BKPredicate.hpp"
#include "backend/internal/BKExceptions.hpp"

namespace humvolt {

// A syntax error in predicate text. The message names the 1-based column
// (in bytes) where it was found: `column 7: expected a value`.
class BKPredicateSyntaxError : public BKInvalidArgumentException {
 public:
  BKPredicateSyntaxError(size_t column, const std::string& what);
  size_t column() const { return column_; }

 private:
  size_t column_;
};

// Reads predicate text in the usual predicate-format syntax into a
// BKPredicate:
//   comparisons  KEY OP VALUE or VALUE OP KEY, OP one of < <= =< > >= => ==
//                = != <> BEGINSWITH ENDSWITH CONTAINS MATCHES LIKE IN
//                BETWEEN, optionally followed by [c], [d] or [cd]; a
//                leading ANY, SOME or ALL sets the modifier
//   compounds    AND &&, OR ||, NOT !, parentheses (AND binds tighter)
//   values       integers, decimals, "double" or 'single' quoted strings
//                with backslash escapes (\n \t \r \\ \" \' \uXXXX), true
//                false YES NO, nil null, lists {v, ...}, SELF
//   key paths    identifiers joined by dots
//   TRUEPREDICATE, FALSEPREDICATE
// Keywords are case-insensitive. Stateless; any thread.
class BKPredicateParser {
 public:
  // Raises BKPredicateSyntaxError.
  static BKPredicate::Ptr parse(std::string_view text);
};

}  // namespace humvolt
