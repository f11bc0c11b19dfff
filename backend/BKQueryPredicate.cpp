// BKQuery from a predicate: normalisation into an OR of ANDs of comparisons,
// then one constraint per comparison.

#include <algorithm>

#include "backend/BKPredicate.hpp"
#include "backend/BKQuery.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

using P = BKPredicate;
using PredicatePtr = BKQuery::PredicatePtr;

[[noreturn]] void Reject(const std::string& message) {
  throw BKInternalInconsistencyException(message);
}

std::string Format(const PredicatePtr& predicate) { return predicate->format(); }

PredicatePtr WithOperator(const PredicatePtr& c, int op, std::string selector = {}) {
  return P::comparison(c->left(), c->right(), op, c->modifier(), c->options(), std::move(selector));
}

bool IsCompound(const PredicatePtr& p, int type) {
  return p->kind() == P::Kind::kCompound && p->compoundType() == type;
}

bool IsNotContainedIn(const PredicatePtr& p) {
  return p->operatorType() == P::kCustomSelector && p->customSelector() == "notContainedIn:";
}

}  // namespace

// Normalises the predicate into an OR of ANDs with shared members pulled out, then turns it into
// constraints. Any rejection on the way raises before a query is returned, so callers never see a
// partly built query.
std::shared_ptr<BKQuery> BKQuery::queryWithClassName(const std::string& className,
                                                     const PredicatePtr& predicate) {
  if (!predicate) return queryWithClassName(className);
  return queryWithClassNameNormalizedPredicate(className, normalizePredicate(predicate));
}

// Only the predicate passed in goes to compoundBlock; the plain rebuild recurses with nullptr, so
// nested compounds are rebuilt unchanged while comparisonBlock still reaches every comparison.
// Blocks that must see nested compounds (removeNegation, negatePredicate, asOrOfAnds) therefore
// recurse on their own.
PredicatePtr BKQuery::mapPredicate(const PredicatePtr& predicate,
                                   const PredicateBlock& compoundBlock,
                                   const PredicateBlock& comparisonBlock) {
  switch (predicate->kind()) {
    case P::Kind::kCompound: {
      if (compoundBlock) return compoundBlock(predicate);
      std::vector<PredicatePtr> subpredicates;
      for (const auto& sub : predicate->subpredicates()) {
        subpredicates.push_back(mapPredicate(sub, nullptr, comparisonBlock));
      }
      return P::compound(predicate->compoundType(), std::move(subpredicates));
    }
    case P::Kind::kComparison:
      return comparisonBlock ? comparisonBlock(predicate) : predicate;
    case P::Kind::kTruthValue:
      break;
  }
  // Only truth-value predicates get here, since the other two kinds return inside the switch.
  Reject("NSExpression predicates are not supported.");
}

PredicatePtr BKQuery::normalizePredicate(const PredicatePtr& predicate) {
  return hoistCommonPredicates(normalizeToDNF(predicate));
}

// Order matters: BETWEEN must be expanded before negation, because negatePredicate rejects a
// BETWEEN, and NOTs must be gone before asOrOfAnds, which rejects any compound other than OR or
// AND. A lone comparison skips asOrOfAnds and stays a bare comparison.
PredicatePtr BKQuery::normalizeToDNF(const PredicatePtr& predicate) {
  assertNoPredicateModifiers(predicate);
  PredicatePtr p = removeBetween(predicate);
  p = reverseYodaConditions(p);
  p = removeNegation(p);
  if (p->kind() == P::Kind::kCompound) p = asOrOfAnds(p);
  return p;
}

// The block hands each comparison back unchanged, so the rebuilt tree is discarded. The walk
// exists only to raise at the first comparison whose modifier is nonzero.
void BKQuery::assertNoPredicateModifiers(const PredicatePtr& predicate) {
  mapPredicate(predicate, nullptr, [](const PredicatePtr& c) {
    if (c->modifier() != 0) {
      Reject(StringPrintf("Unsupported comparison predicate modifier %zd.",
                          static_cast<ssize_t>(c->modifier())));
    }
    return c;
  });
}

// Example: "age BETWEEN {18, 65}" becomes "age >= 18 AND age <= 65". Both halves keep the original
// left side, modifier and options. The right side must be a constant or aggregate whose value is a
// list of exactly two items.
PredicatePtr BKQuery::removeBetween(const PredicatePtr& predicate) {
  return mapPredicate(predicate, nullptr, [](const PredicatePtr& c) -> PredicatePtr {
    if (c->operatorType() != P::kBetween) return c;
    const BKExpression& range = c->right();
    if (range.type != BKExpression::kConstant && range.type != BKExpression::kAggregate) {
      Reject("The right-hand side of a BETWEEN operation must be a value or literal.");
    }
    BKValue bounds = range.value();
    if (!bounds.isList()) Reject("The right-hand side of a BETWEEN operation must be an array.");
    if (bounds.list()->size() != 2) {
      Reject("The right-hand side of a BETWEEN operation must have 2 items.");
    }
    return P::compound(P::kAnd,
                       {P::comparison(c->left(), BKExpression::constant((*bounds.list())[0]),
                                      P::kGreaterThanOrEqualTo, c->modifier(), c->options()),
                        P::comparison(c->left(), BKExpression::constant((*bounds.list())[1]),
                                      P::kLessThanOrEqualTo, c->modifier(), c->options())});
  });
}

// Swaps the sides when a constant is compared with a key path, so later steps find the key path on
// the left. Orderings flip, so "5 < age" becomes "age > 5"; == and != keep their operator. Any
// other operator is left untouched, sides included.
PredicatePtr BKQuery::reverseYodaConditions(const PredicatePtr& predicate) {
  return mapPredicate(predicate, nullptr, [](const PredicatePtr& c) -> PredicatePtr {
    if (c->left().type != BKExpression::kConstant || c->right().type != BKExpression::kKeyPath) {
      return c;
    }
    int op = c->operatorType();
    switch (op) {
      case P::kLessThan:
        op = P::kGreaterThan;
        break;
      case P::kGreaterThan:
        op = P::kLessThan;
        break;
      case P::kLessThanOrEqualTo:
        op = P::kGreaterThanOrEqualTo;
        break;
      case P::kGreaterThanOrEqualTo:
        op = P::kLessThanOrEqualTo;
        break;
      case P::kEqualTo:
      case P::kNotEqualTo:
        break;
      // Example: "'x' IN tags" becomes "tags == 'x'".
      case P::kIn:
        // The backend's equality on a list key matches lists holding the value.
        op = P::kEqualTo;
        break;
      default:
        return c;
    }
    return P::comparison(c->right(), c->left(), op, c->modifier(), c->options());
  });
}

// Works bottom-up: each child is cleaned first, then a NOT is replaced by the negation of its
// single cleaned child. Example: NOT(NOT a) first cleans the inner NOT to negate(a), then negates
// that again, giving a back. No NOT is left in the result.
PredicatePtr BKQuery::removeNegation(const PredicatePtr& predicate) {
  return mapPredicate(
      predicate,
      [](const PredicatePtr& compound) -> PredicatePtr {
        std::vector<PredicatePtr> subpredicates;
        for (const auto& sub : compound->subpredicates()) {
          subpredicates.push_back(removeNegation(sub));
        }
        // Only this step removes NOTs; AND and OR are rebuilt with their cleaned children.
        if (compound->compoundType() == P::kNot) {
          if (subpredicates.size() != 1)
            Reject("A NOT predicate must have exactly one subpredicate.");
          return negatePredicate(subpredicates[0]);
        }
        return P::compound(compound->compoundType(), std::move(subpredicates));
      },
      nullptr);
}

// Applies De Morgan: AND and OR swap, with each child negated, and a NOT yields its child. Each
// comparison takes its complement, so "a < 3" becomes "a >= 3". IN becomes the "notContainedIn:"
// custom selector, and that selector becomes IN again. When called from removeNegation, the
// argument already has no NOT.
PredicatePtr BKQuery::negatePredicate(const PredicatePtr& predicate) {
  return mapPredicate(
      predicate,
      [](const PredicatePtr& compound) -> PredicatePtr {
        const auto& subs = compound->subpredicates();
        switch (compound->compoundType()) {
          case P::kNot:
            if (subs.size() != 1) Reject("A NOT predicate must have exactly one subpredicate.");
            return subs[0];
          case P::kAnd:
          case P::kOr: {
            std::vector<PredicatePtr> negated;
            for (const auto& sub : subs) negated.push_back(negatePredicate(sub));
            return P::compound(compound->compoundType() == P::kAnd ? P::kOr : P::kAnd,
                               std::move(negated));
          }
          default:
            Reject(StringPrintf("This compound predicate cannot be negated. (%zd)",
                                static_cast<ssize_t>(compound->compoundType())));
        }
      },
      [](const PredicatePtr& c) -> PredicatePtr {
        switch (c->operatorType()) {
          case P::kLessThan:
            return WithOperator(c, P::kGreaterThanOrEqualTo);
          case P::kGreaterThanOrEqualTo:
            return WithOperator(c, P::kLessThan);
          case P::kLessThanOrEqualTo:
            return WithOperator(c, P::kGreaterThan);
          case P::kGreaterThan:
            return WithOperator(c, P::kLessThanOrEqualTo);
          case P::kEqualTo:
            return WithOperator(c, P::kNotEqualTo);
          case P::kNotEqualTo:
            return WithOperator(c, P::kEqualTo);
          case P::kIn:
            return WithOperator(c, P::kCustomSelector, "notContainedIn:");
          // BETWEEN cannot normally reach here, because normalizeToDNF expands it before negation.
          case P::kBetween:
            Reject("A BETWEEN predicate was found after they should have been removed.");
          default:
            // NOT NOT (a IN b) is a IN b again.
            if (IsNotContainedIn(c)) return WithOperator(c, P::kIn);
            Reject("This comparison predicate cannot be negated. (" + Format(c) + ")");
        }
      });
}

// Children are converted first, so each one is a comparison or an OR of comparisons or ANDs. An OR
// only flattens nested ORs into itself. An AND is distributed over its ORs. Example: (a OR b) AND
// c AND (d OR e) gives a∧c∧d, a∧c∧e, b∧c∧d and b∧c∧e, four disjuncts. The result is an OR,
// possibly of one member.
PredicatePtr BKQuery::asOrOfAnds(const PredicatePtr& predicate) {
  return mapPredicate(
      predicate,
      [](const PredicatePtr& compound) -> PredicatePtr {
        std::vector<PredicatePtr> converted;
        for (const auto& sub : compound->subpredicates()) {
          converted.push_back(sub->kind() == P::Kind::kCompound ? asOrOfAnds(sub) : sub);
        }
        if (compound->compoundType() == P::kOr) {
          std::vector<PredicatePtr> flat;
          for (const auto& sub : converted) {
            if (IsCompound(sub, P::kOr)) {
              flat.insert(flat.end(), sub->subpredicates().begin(), sub->subpredicates().end());
            } else {
              flat.push_back(sub);
            }
          }
          return P::compound(P::kOr, std::move(flat));
        }
        if (compound->compoundType() != P::kAnd) {
          Reject("[BKQuery asOrOfAnds:] was passed a compound query that wasn't OR or AND.");
        }
        // Starts as one empty conjunction so that the first OR has something to extend. The number
        // of conjunctions grows as the product of the sizes of the ORs met, for example 2 × 2 = 4
        // above.
        std::vector<std::vector<PredicatePtr>> conjunctions(1);
        for (const auto& sub : converted) {
          if (IsCompound(sub, P::kOr)) {
            std::vector<std::vector<PredicatePtr>> multiplied;
            for (const auto& conjunction : conjunctions) {
              for (const auto& alternative : sub->subpredicates()) {
                auto extended = conjunction;
                // An alternative that is an AND is spliced in member by member, so each
                // conjunction stays a flat list of comparisons.
                if (IsCompound(alternative, P::kAnd)) {
                  extended.insert(extended.end(), alternative->subpredicates().begin(),
                                  alternative->subpredicates().end());
                } else {
                  extended.push_back(alternative);
                }
                multiplied.push_back(std::move(extended));
              }
            }
            conjunctions = std::move(multiplied);
          } else if (IsCompound(sub, P::kAnd)) {
            for (auto& conjunction : conjunctions) {
              conjunction.insert(conjunction.end(), sub->subpredicates().begin(),
                                 sub->subpredicates().end());
            }
          } else if (sub->kind() == P::Kind::kComparison) {
            for (auto& conjunction : conjunctions) conjunction.push_back(sub);
          } else {
            Reject("[BKQuery asOrOfAnds:] found a compound query that wasn't OR or AND.");
          }
        }
        std::vector<PredicatePtr> disjuncts;
        for (auto& conjunction : conjunctions) {
          // An empty conjunction is skipped rather than turned into an empty AND. A single member
          // stands alone instead of becoming a one-item AND.
          if (conjunction.empty()) continue;
          disjuncts.push_back(conjunction.size() == 1
                                  ? conjunction[0]
                                  : P::compound(P::kAnd, std::move(conjunction)));
        }
        return P::compound(P::kOr, std::move(disjuncts));
      },
      nullptr);
}

// Moves members that every disjunct shares out of the OR. Example: (a∧b) ∨ (a∧c) becomes AND(OR(b,
// c), a). If some disjunct holds only shared members, as in a ∨ (a∧c), the OR is implied by them,
// so the result is just AND(a). Candidates come from the first disjunct, compared by value, and
// each is kept once.
PredicatePtr BKQuery::hoistCommonPredicates(const PredicatePtr& predicate) {
  if (!IsCompound(predicate, P::kOr) || predicate->subpredicates().empty()) return predicate;
  auto members = [](const PredicatePtr& disjunct) {
    return IsCompound(disjunct, P::kAnd) ? disjunct->subpredicates()
                                         : std::vector<PredicatePtr>{disjunct};
  };
  auto contains = [](const std::vector<PredicatePtr>& set, const PredicatePtr& p) {
    return std::any_of(set.begin(), set.end(), [&](const PredicatePtr& q) { return *q == *p; });
  };
  std::vector<PredicatePtr> common;
  for (const auto& candidate : members(predicate->subpredicates()[0])) {
    if (contains(common, candidate)) continue;
    bool everywhere = std::all_of(
        predicate->subpredicates().begin(), predicate->subpredicates().end(),
        [&](const PredicatePtr& disjunct) { return contains(members(disjunct), candidate); });
    if (everywhere) common.push_back(candidate);
  }
  // When nothing is shared, the predicate is returned unchanged and the OR stays at the top.
  if (common.empty()) return predicate;
  std::vector<PredicatePtr> remainders;
  bool anyEmpty = false;
  for (const auto& disjunct : predicate->subpredicates()) {
    std::vector<PredicatePtr> rest;
    for (const auto& member : members(disjunct)) {
      if (!contains(common, member)) rest.push_back(member);
    }
    if (rest.empty()) anyEmpty = true;
    // A remainder of several members becomes an AND. An empty remainder also builds an AND, but
    // the anyEmpty branch below discards it.
    remainders.push_back(rest.size() == 1 ? rest[0] : P::compound(P::kAnd, std::move(rest)));
  }
  if (anyEmpty) return P::compound(P::kAnd, std::move(common));
  // The single OR goes first and the shared members follow. queryWithClassNameNormalizedPredicate
  // accepts exactly this shape: one OR, plus comparisons added as constraints.
  std::vector<PredicatePtr> result{P::compound(P::kOr, std::move(remainders))};
  result.insert(result.end(), common.begin(), common.end());
  return P::compound(P::kAnd, std::move(result));
}

// Maps a normalised predicate onto queries. A comparison becomes one constraint. An OR becomes an
// or query of its subqueries, one per disjunct. An AND becomes the query of its single OR, or a
// plain query, with each other comparison added as a constraint. Any other shape is rejected.
std::shared_ptr<BKQuery> BKQuery::queryWithClassNameNormalizedPredicate(
    const std::string& className, const PredicatePtr& predicate) {
  switch (predicate->kind()) {
    case P::Kind::kComparison: {
      auto query = queryWithClassName(className);
      query->whereComparisonPredicate(predicate);
      return query;
    }
    case P::Kind::kTruthValue:
      Reject("Expression predicates are not supported.");
    case P::Kind::kCompound:
      break;
  }
  if (predicate->compoundType() == P::kOr) {
    // Example: (a∨b)∧(c∨d)∧(e∨f) distributes into 8 disjuncts and is rejected here, unless
    // hoisting leaves 4 or fewer.
    if (predicate->subpredicates().size() > 4) {
      Reject("This query is too complex. It had an OR with >4 subpredicates after normalization.");
    }
    std::vector<std::shared_ptr<BKQuery>> subqueries;
    for (const auto& sub : predicate->subpredicates()) {
      subqueries.push_back(queryWithClassNameNormalizedPredicate(className, sub));
    }
    return orQueryWithSubqueries(subqueries);
  }
  if (predicate->compoundType() == P::kAnd) {
    PredicatePtr orPredicate;
    for (const auto& sub : predicate->subpredicates()) {
      if (!IsCompound(sub, P::kOr)) continue;
      // A second OR in the same AND is rejected, since the AND is built on one or query. Hoisting
      // leaves at most one OR in its result.
      if (orPredicate)
        Reject("A query had 2 ORs in an AND after normalization. " + Format(predicate));
      orPredicate = sub;
    }
    // The or query built from the OR is the base, so the AND's remaining comparisons constrain
    // every result alongside it.
    auto query = orPredicate ? queryWithClassNameNormalizedPredicate(className, orPredicate)
                             : queryWithClassName(className);
    for (const auto& sub : predicate->subpredicates()) {
      // Pointer identity skips exactly the OR chosen above; every other member must be a
      // comparison.
      if (sub == orPredicate) continue;
      if (sub->kind() != P::Kind::kComparison) {
        Reject("A predicate had a non-comparison predicate inside an AND after normalization. " +
               Format(predicate));
      }
      query->whereComparisonPredicate(sub);
    }
    return query;
  }
  Reject("A predicate had a NOT after normalization. " + Format(predicate));
}

void BKQuery::assertKeyPathConstant(const PredicatePtr& predicate) {
  if (predicate->left().type != BKExpression::kKeyPath ||
      predicate->right().type != BKExpression::kConstant) {
    Reject("This predicate must have a key path and a constant. " + Format(predicate));
  }
}

// Dispatches on the operator to the matching whereKey mutator, using the left side's key path as
// the key. Orderings, equality and BEGINSWITH require a key path against a constant. IN and NOT IN
// accept several right-hand forms. Every unsupported operator raises, so the query gains a
// constraint only on success.
void BKQuery::whereComparisonPredicate(const PredicatePtr& predicate) {
  const BKExpression& left = predicate->left();
  const BKExpression& right = predicate->right();
  const std::string& key = left.path;
  // A list value is used as is; any other value is wrapped, so 3 becomes {3}.
  auto listOf = [](const BKExpression& e) -> BKList {
    BKValue value = e.value();
    return value.isList() ? *value.list() : BKList{value};
  };
  switch (predicate->operatorType()) {
    case P::kLessThan:
      assertKeyPathConstant(predicate);
      return whereKeyLessThan(key, right.constantValue);
    case P::kLessThanOrEqualTo:
      assertKeyPathConstant(predicate);
      return whereKeyLessThanOrEqualTo(key, right.constantValue);
    case P::kGreaterThan:
      assertKeyPathConstant(predicate);
      return whereKeyGreaterThan(key, right.constantValue);
    case P::kGreaterThanOrEqualTo:
      assertKeyPathConstant(predicate);
      return whereKeyGreaterThanOrEqualTo(key, right.constantValue);
    case P::kEqualTo:
      assertKeyPathConstant(predicate);
      return whereKeyEqualTo(key, right.constantValue);
    case P::kNotEqualTo:
      assertKeyPathConstant(predicate);
      return whereKeyNotEqualTo(key, right.constantValue);
    case P::kBeginsWith:
      assertKeyPathConstant(predicate);
      // BEGINSWITH also needs a string constant; a non-string prefix is rejected with the key-path
      // message.
      if (!right.constantValue.isString()) {
        Reject("This predicate must have a key path and a constant. " + Format(predicate));
      }
      return whereKeyHasPrefix(key, right.constantValue.string());
    case P::kIn:
      // A constant IN a key path matches lists holding the constant. It is written as equality on
      // that key, the same form reverseYodaConditions produces.
      if (left.type == BKExpression::kConstant && right.type == BKExpression::kKeyPath) {
        return whereKeyEqualTo(right.path, left.constantValue);
      }
      if (left.type == BKExpression::kKeyPath) {
        if (right.type == BKExpression::kConstant) {
          // A constant carrying a query means the key must match that subquery. It is checked
          // before the list case, so the subquery wins.
          if (right.query) return whereKeyMatchesQuery(key, right.query);
          if (right.constantValue.isList()) return whereKeyContainedIn(key, listOf(right));
        } else if (right.type == BKExpression::kAggregate) {
          return whereKeyContainedIn(key, listOf(right));
        } else if (right.type == BKExpression::kEvaluatedObject) {
          return whereKeyExists(key);
        }
      }
      Reject("An IN predicate must have a key path and a constant.");
    case P::kCustomSelector:
      // The only custom selector accepted is "notContainedIn:", which negatePredicate produces.
      // Its branches mirror IN with the negated mutators, and an evaluated object maps to the key
      // not existing.
      if (!IsNotContainedIn(predicate))
        Reject("Predicates with custom selectors are not supported.");
      if (left.type == BKExpression::kKeyPath) {
        if (right.type == BKExpression::kConstant) {
          if (right.query) return whereKeyDoesNotMatchQuery(key, right.query);
          if (right.constantValue.isList()) return whereKeyNotContainedIn(key, listOf(right));
        } else if (right.type == BKExpression::kAggregate) {
          return whereKeyNotContainedIn(key, listOf(right));
        } else if (right.type == BKExpression::kEvaluatedObject) {
          return whereKeyDoesNotExist(key);
        }
      }
      Reject("A NOT IN predicate must have a key path and a constant array.");
    // MATCHES, ENDSWITH and CONTAINS are refused here, even though the query has regex, suffix and
    // substring mutators for direct use.
    case P::kMatches:
    case P::kEndsWith:
    case P::kContains:
      Reject(
          "Regex queries are not supported with [BKQuery queryWithClassName:predicate:]. Please "
          "try to structure your data so that you can use an equalTo or containedIn query.");
    case P::kLike:
      Reject("LIKE is not supported by BKQuery.");
    case P::kBetween:
      Reject("A BETWEEN predicate could not be expanded.");
    default:
      Reject(StringPrintf("This comparison predicate is not supported. (%zd)",
                          static_cast<ssize_t>(predicate->operatorType())));
  }
}

}  // namespace humvolt
