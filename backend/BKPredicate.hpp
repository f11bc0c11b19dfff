#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

class BKQuery;

// An expression inside a comparison: a constant value (or a query standing
// as a constant), the evaluated object itself (SELF), a key path, or an
// aggregate (a constant list of expressions). Immutable value.
struct BKExpression {
  enum Type { kConstant = 0, kEvaluatedObject = 1, kKeyPath = 3, kAggregate = 14 };

  static BKExpression constant(BKValue value);
  static BKExpression constantQuery(std::shared_ptr<BKQuery> query);
  static BKExpression evaluatedObject();
  static BKExpression keyPath(std::string path);
  static BKExpression aggregate(std::vector<BKExpression> elements);

  // For an aggregate: the list of its elements' constant values.
  BKValue value() const;
  // Predicate-format text: key paths bare, strings quoted, {a, b} lists.
  std::string format() const;
  friend bool operator==(const BKExpression& a, const BKExpression& b);

  Type type = kConstant;
  BKValue constantValue;
  std::shared_ptr<BKQuery> query;  // a query constant
  std::string path;
  std::vector<BKExpression> elements;
};

// A logical predicate over an object's keys, with the codes of the usual
// predicate model: compounds NOT (0), AND (1), OR (2); comparisons with an
// operator, a modifier (0 direct, 1 ALL, 2 ANY) and options (1 case-, 2
// diacritic-insensitive) carried unchanged; and a bare truth value (TRUE-
// or FALSEPREDICATE), which queries reject.
//
// Immutable; shared through PredicatePtr. Any thread.
class BKPredicate {
 public:
  enum class Kind { kCompound, kComparison, kTruthValue };
  enum CompoundType { kNot = 0, kAnd = 1, kOr = 2 };
  enum Operator {
    kLessThan = 0,
    kLessThanOrEqualTo = 1,
    kGreaterThan = 2,
    kGreaterThanOrEqualTo = 3,
    kEqualTo = 4,
    kNotEqualTo = 5,
    kMatches = 6,
    kLike = 7,
    kBeginsWith = 8,
    kEndsWith = 9,
    kIn = 10,
    kCustomSelector = 11,
    kContains = 99,
    kBetween = 100,
  };
  using Ptr = std::shared_ptr<const BKPredicate>;

  static Ptr compound(int type, std::vector<Ptr> subpredicates);
  static Ptr comparison(BKExpression left, BKExpression right, int operatorType, int modifier = 0,
                        int options = 0, std::string customSelector = {});
  static Ptr truthValue(bool value);

  Kind kind() const { return kind_; }
  int compoundType() const { return compoundType_; }
  const std::vector<Ptr>& subpredicates() const { return subpredicates_; }
  const BKExpression& left() const { return left_; }
  const BKExpression& right() const { return right_; }
  int operatorType() const { return operatorType_; }
  int modifier() const { return modifier_; }
  int options() const { return options_; }
  const std::string& customSelector() const { return customSelector_; }

  // Predicate-format text, e.g. `a < 5 AND (b == "x" OR c IN {1, 2})`.
  std::string format() const;
  friend bool operator==(const BKPredicate& a, const BKPredicate& b);

 private:
  Kind kind_ = Kind::kTruthValue;
  int compoundType_ = kAnd;
  std::vector<Ptr> subpredicates_;
  BKExpression left_, right_;
  int operatorType_ = kEqualTo;
  int modifier_ = 0;
  int options_ = 0;
  std::string customSelector_;
  bool truth_ = true;
};

}  // namespace humvolt
