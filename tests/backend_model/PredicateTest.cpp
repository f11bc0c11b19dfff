/*
 * Tests predicate text parsed by BKPredicateParser and turned by BKQuery into find parameters.
 * ParamsFor runs the whole path and returns either the serialized parameters or the rejection
 * message, so one table covers accepted forms, unsupported forms and syntax errors. The later
 * tests call each normalization step on its own: BETWEEN removal, reversal of constant-first
 * comparisons, pushing NOT inward, rewriting to an OR of ANDs and hoisting shared terms. They then
 * check the normalized form the query builder requires.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/BKPredicate.hpp"
#include "backend/BKPredicateParser.hpp"
#include "backend/BKQuery.hpp"
#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {
namespace {

// The find parameters the predicate's query sends, or the message of what
// rejected it.
std::string ParamsFor(const std::string& text) {
  try {
    auto query = BKQuery::queryWithClassName("A", BKPredicateParser::parse(text));
    return BKInternalUtils::serializeToJSON(query->constructFindParams());
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(PredicateTest, PredicateTextBecomesFindParametersOrTheMessageThatRejectsIt) {
  struct Case {
    std::string predicate;
    std::string expected;
  };
  // Per the cases, negation flips a comparison (NOT a < 5 becomes $gte 5), and a constant-first
  // comparison is reversed (5 > a becomes a $lt 5). A constant IN a key path becomes equality on
  // that key, and IN SELF tests existence. A term common to every OR branch is hoisted to the top,
  // an AND of two ORs expands to 2 × 2 = 4 branches, and an OR of 5 branches is over the limit of
  // 4.
  const std::vector<Case> cases = {
      {"a = 1", R"({"data":{"a":1},"classname":"A"})"},
      {"a == 'x' && b != nil", R"({"data":{"a":"x","b":{"$ne":null}},"classname":"A"})"},
      {"NOT(a < 5)", R"({"data":{"a":{"$gte":5}},"classname":"A"})"},
      {"!(a <= 5)", R"({"data":{"a":{"$gt":5}},"classname":"A"})"},
      {"5 > a", R"({"data":{"a":{"$lt":5}},"classname":"A"})"},
      {"5 =< a", R"({"data":{"a":{"$gte":5}},"classname":"A"})"},
      {"\"x\" IN tags", R"({"data":{"tags":"x"},"classname":"A"})"},
      {"a IN {1, 2}", R"({"data":{"a":{"$in":[1,2]}},"classname":"A"})"},
      {"NOT(a IN {1, 2})", R"({"data":{"a":{"$nin":[1,2]}},"classname":"A"})"},
      {"NOT NOT a IN {1}", R"({"data":{"a":{"$in":[1]}},"classname":"A"})"},
      {"a IN SELF", R"({"data":{"a":{"$exists":true}},"classname":"A"})"},
      {"not a in self", R"({"data":{"a":{"$exists":false}},"classname":"A"})"},
      {"a BETWEEN {1, 10}", R"({"data":{"a":{"$gte":1,"$lte":10}},"classname":"A"})"},
      {"NOT (a BETWEEN {1, 10})",
       R"({"data":{"$or":[{"a":{"$lt":1}},{"a":{"$gt":10}}]},"classname":"A"})"},
      {"name BEGINSWITH 'Lam'", R"({"data":{"name":{"$regex":"^\\QLam\\E"}},"classname":"A"})"},
      {"(a = 1 AND b = 2) OR (a = 1 AND c = 3)",
       R"({"data":{"a":1,"$or":[{"b":2},{"c":3}]},"classname":"A"})"},
      {"a = 1 OR (a = 1 AND b = 2)", R"({"data":{"a":1},"classname":"A"})"},
      {"a = 1 AND b = 2", R"({"data":{"a":1,"b":2},"classname":"A"})"},
      {"(a = 1 OR b = 2) AND (c = 3 OR d = 4)",
       R"({"data":{"$or":[{"a":1,"c":3},{"a":1,"d":4},{"b":2,"c":3},{"b":2,"d":4}]},"classname":"A"})"},
      {"a = 1 OR b = 2 OR c = 3 OR d = 4 OR e = 5",
       "This query is too complex. It had an OR with >4 subpredicates after normalization."},
      {"NOT (a = 1 AND b.c >= 2.5)",
       R"({"data":{"$or":[{"a":{"$ne":1}},{"b.c":{"$lt":2.5}}]},"classname":"A"})"},
      {"a = true OR a = NO", R"({"data":{"$or":[{"a":true},{"a":false}]},"classname":"A"})"},
      {"a LIKE \"x*\"", "LIKE is not supported by BKQuery."},
      {"a MATCHES 'x'",
       "Regex queries are not supported with [BKQuery queryWithClassName:predicate:]. Please try "
       "to structure your data so that you can use an equalTo or containedIn query."},
      {"a CONTAINS[c] 'x'",
       "Regex queries are not supported with [BKQuery queryWithClassName:predicate:]. Please try "
       "to structure your data so that you can use an equalTo or containedIn query."},
      {"a ENDSWITH 'x'",
       "Regex queries are not supported with [BKQuery queryWithClassName:predicate:]. Please try "
       "to structure your data so that you can use an equalTo or containedIn query."},
      {"ANY tags = 'x'", "Unsupported comparison predicate modifier 2."},
      {"a BETWEEN 3", "The right-hand side of a BETWEEN operation must be an array."},
      {"a BETWEEN {1}", "The right-hand side of a BETWEEN operation must have 2 items."},
      {"a BETWEEN b", "The right-hand side of a BETWEEN operation must be a value or literal."},
      {"NOT (a LIKE 'x')", "This comparison predicate cannot be negated. (a LIKE \"x\")"},
      {"a = b", "This predicate must have a key path and a constant. a == b"},
      {"1 < 2", "This predicate must have a key path and a constant. 1 < 2"},
      {"a IN 3", "An IN predicate must have a key path and a constant."},
      {"NOT a IN 3", "A NOT IN predicate must have a key path and a constant array."},
      {"a < nil", "Cannot do a query that requires ordering for type: NSNull"},
      {"a = {1}", "This predicate must have a key path and a constant. a == {1}"},
      {"TRUEPREDICATE", "NSExpression predicates are not supported."},
      {"a = 1 AND TRUEPREDICATE", "NSExpression predicates are not supported."},
      // Syntax errors name their column.
      {"a =", "column 4: expected a value or key path"},
      {"a = 1 AND", "column 10: expected a comparison"},
      {"(a = 1", "column 7: expected \")\""},
      {"a ~ 1", "column 3: expected a comparison operator"},
      {"a = 'x", "column 5: unterminated string"},
      {"a = {1, 2", "column 10: expected \",\" or \"}\""},
      {"a = 1 b", "column 7: unexpected \"b\""},
      {"a.= 1", "column 3: expected a key after \".\""},
      {"a = 1.2.3", "column 5: malformed number \"1.2.3\""},
      {"a IN[x] {1}", "column 6: unknown comparison option \"x\""},
      {"and = 1", "column 1: expected a value or key path, not the keyword AND"},
  };
  // Syntax errors give the 1-based column where parsing stopped: "a =" is 3 characters long, so
  // the missing value is reported at column 4.
  for (const Case& c : cases) EXPECT_EQ(ParamsFor(c.predicate), c.expected) << c.predicate;
}

TEST(PredicateTest, StringsNumbersAndKeywordsParse) {
  // Escapes in double-quoted strings, keywords in any letter case, negative and exponent numbers,
  // and integers beyond 32 bits all parse. format prints 1e3 as 1000.0 and keeps 5000000000 as an
  // integer.
  auto p = BKPredicateParser::parse(
      R"(s == "a\"b\n\u00e9" and N = -12 AND x = 1e3 aNd big = 5000000000)");
  EXPECT_EQ(p->format(),
            "s == \"a\\\"b\\n\u00e9\" AND N == -12 AND x == 1000.0 AND big == 5000000000");
  // <>, || and null are alternate spellings of !=, OR and nil.
  EXPECT_EQ(BKPredicateParser::parse("a <> 'q' || b = null")->format(), "a != \"q\" OR b == nil");
}

TEST(PredicateTest, TheStepsAreOperationsOfTheirOwn) {
  using P = BKPredicate;
  auto parse = [](const char* text) { return BKPredicateParser::parse(text); };
  // removeBetween splits BETWEEN into two bounds.
  EXPECT_EQ(BKQuery::removeBetween(parse("a BETWEEN {1, 2}"))->format(), "a >= 1 AND a <= 2");
  // reverseYodaConditions turns 1 <= a into a >= 1, and 'x' IN b into b == "x".
  EXPECT_EQ(BKQuery::reverseYodaConditions(parse("1 <= a OR 'x' IN b"))->format(),
            "a >= 1 OR b == \"x\"");
  // removeNegation applies De Morgan's laws and flips each comparison, and the double NOT on b < 2
  // cancels out.
  EXPECT_EQ(BKQuery::removeNegation(parse("NOT (a = 1 OR NOT b < 2)"))->format(),
            "a != 1 AND b < 2");
  EXPECT_EQ(BKQuery::negatePredicate(parse("a IN {1}"))->format(), "a notContainedIn: {1}");
  EXPECT_EQ(BKQuery::asOrOfAnds(parse("a = 1 AND (b = 2 OR c = 3)"))->format(),
            "(a == 1 AND b == 2) OR (a == 1 AND c == 3)");
  // Hoisting pulls the term shared by every OR branch out into an AND around the remaining OR.
  EXPECT_EQ(
      BKQuery::hoistCommonPredicates(parse("(a = 1 AND b = 2) OR (a = 1 AND c = 3)"))->format(),
      "(b == 2 OR c == 3) AND a == 1");
  EXPECT_EQ(BKQuery::normalizePredicate(parse("a = 1"))->format(), "a == 1");
  auto notOfThree = P::compound(P::kNot, {parse("a = 1"), parse("b = 1")});
  // asOrOfAnds accepts only AND and OR compounds, so a bare NOT makes it throw.
  try {
    BKQuery::asOrOfAnds(P::compound(P::kNot, {parse("a = 1")}));
    FAIL() << "a NOT reached the disjunctive form";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "[BKQuery asOrOfAnds:] was passed a compound query that wasn't OR or AND.");
  }
  try {
    // queryWithClassNameNormalizedPredicate rejects input that still has a NOT, or two ORs within
    // one AND.
    BKQuery::queryWithClassNameNormalizedPredicate("A", P::compound(P::kNot, {parse("a = 1")}));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "A predicate had a NOT after normalization. NOT a == 1");
  }
  try {
    BKQuery::queryWithClassNameNormalizedPredicate(
        "A", P::compound(P::kAnd, {parse("a = 1 OR b = 1"), parse("c = 1 OR d = 1")}));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "A query had 2 ORs in an AND after normalization. (a == 1 OR b == 1) AND (c == 1 "
                 "OR d == 1)");
  }
  (void)notOfThree;
  // A query used as the constant of an IN becomes $inQuery, holding the inner query's class name.
  auto inner = BKQuery::queryWithClassName("B");
  auto withQuery = BKQuery::queryWithClassName(
      "A", P::comparison(BKExpression::keyPath("b"), BKExpression::constantQuery(inner), P::kIn));
  EXPECT_EQ(BKInternalUtils::serializeToJSON(withQuery->constructFindParams()),
            R"({"data":{"b":{"$inQuery":{"className":"B"}}},"classname":"A"})");
  // A null predicate gives parameters that hold only the class name.
  EXPECT_EQ(BKInternalUtils::serializeToJSON(
                BKQuery::queryWithClassName("A", nullptr)->constructFindParams()),
            R"({"classname":"A"})");
}

TEST(PredicateTest, DeepNestingIsASyntaxErrorNotACrash) {
  // 100000 opening parentheses must end in a BKPredicateSyntaxError whose message starts with a
  // column, not in a crash.
  std::string deep(100000, '(');
  try {
    BKPredicateParser::parse(deep);
    FAIL();
  } catch (const BKPredicateSyntaxError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 7), "column ");
  }
}

}  // namespace
}  // namespace humvolt
