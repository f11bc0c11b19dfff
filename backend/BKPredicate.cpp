/*
 * Builds expression and predicate values through static factories, prints them back as
 * predicate-format text, and compares them by structure. BKExpression is a tagged struct whose
 * type selects which field matters, and BKPredicate switches the same way on kind_. Compounds hold
 * shared sub-predicates, and format() and operator== walk them recursively. Each factory fills
 * only the fields for its kind and leaves the rest at their defaults.
 */
#include "backend/BKPredicate.hpp"

#include "backend/internal/BKInternalUtils.hpp"

namespace humvolt {

BKExpression BKExpression::constant(BKValue value) {
  BKExpression e;
  e.type = kConstant;
  e.constantValue = std::move(value);
  return e;
}

// The type stays kConstant and constantValue stays null, so format() must test query before the
// nil case or a query constant would print as "nil".
BKExpression BKExpression::constantQuery(std::shared_ptr<BKQuery> query) {
  BKExpression e;
  e.type = kConstant;
  e.query = std::move(query);
  return e;
}

BKExpression BKExpression::evaluatedObject() {
  BKExpression e;
  e.type = kEvaluatedObject;
  return e;
}

BKExpression BKExpression::keyPath(std::string path) {
  BKExpression e;
  e.type = kKeyPath;
  e.path = std::move(path);
  return e;
}

BKExpression BKExpression::aggregate(std::vector<BKExpression> elements) {
  BKExpression e;
  e.type = kAggregate;
  e.elements = std::move(elements);
  return e;
}

// Any non-aggregate returns constantValue unchanged, so a key path or SELF yields the default
// value. Nested aggregates recurse into nested lists: {1, {2}} gives a list whose second item is a
// one-element list.
BKValue BKExpression::value() const {
  if (type != kAggregate) return constantValue;
  auto list = std::make_shared<BKList>();
  for (const BKExpression& element : elements) list->push_back(element.value());
  return BKValue(std::move(list));
}

// kConstant breaks out of the switch to the code below, which handles query constants, nil, lists
// and other values in that order.
std::string BKExpression::format() const {
  switch (type) {
    case kEvaluatedObject:
      return "SELF";
    case kKeyPath:
      return path;
    case kAggregate: {
      std::string text = "{";
      for (size_t i = 0; i < elements.size(); ++i) {
        text += (i ? ", " : "") + elements[i].format();
      }
      return text + "}";
    }
    case kConstant:
      break;
  }
  if (query) return "<BKQuery>";
  if (constantValue.isNull()) return "nil";
  if (constantValue.isList()) {
    std::string text = "{";
    // Each list item is wrapped in a temporary constant expression, so nested lists recurse and
    // strings inside the list get the same JSON quoting as bare strings.
    for (size_t i = 0; i < constantValue.list()->size(); ++i) {
      text += (i ? ", " : "") + constant((*constantValue.list())[i]).format();
    }
    return text + "}";
  }
  // Other values are printed as JSON, so a string x prints as "x" with quotes. If encoding throws
  // a std::exception, the value's class name in angle brackets is printed instead.
  try {
    return BKInternalUtils::serializeToJSON(
        BKInternalUtils::encodeObject(constantValue, true, true));
  } catch (const std::exception&) {
    return std::string("<") + constantValue.className() + ">";
  }
}

// Every field is compared, including those the type does not use, and query is compared by
// pointer, so two equal queries held in different objects differ.
bool operator==(const BKExpression& a, const BKExpression& b) {
  return a.type == b.type && a.constantValue == b.constantValue && a.query == b.query &&
         a.path == b.path && a.elements == b.elements;
}

// Sub-predicates are held by shared pointer, not copied, so one predicate can sit in several
// compounds.
BKPredicate::Ptr BKPredicate::compound(int type, std::vector<Ptr> subpredicates) {
  auto p = std::make_shared<BKPredicate>();
  p->kind_ = Kind::kCompound;
  p->compoundType_ = type;
  p->subpredicates_ = std::move(subpredicates);
  return p;
}

BKPredicate::Ptr BKPredicate::comparison(BKExpression left, BKExpression right, int operatorType,
                                         int modifier, int options, std::string customSelector) {
  auto p = std::make_shared<BKPredicate>();
  p->kind_ = Kind::kComparison;
  p->left_ = std::move(left);
  p->right_ = std::move(right);
  p->operatorType_ = operatorType;
  p->modifier_ = modifier;
  p->options_ = options;
  p->customSelector_ = std::move(customSelector);
  return p;
}

BKPredicate::Ptr BKPredicate::truthValue(bool value) {
  auto p = std::make_shared<BKPredicate>();
  p->kind_ = Kind::kTruthValue;
  p->truth_ = value;
  return p;
}

namespace {

// Any code not listed, kCustomSelector included, prints "?". format() handles kCustomSelector
// before it calls this.
const char* OperatorText(int type) {
  switch (type) {
    case BKPredicate::kLessThan:
      return "<";
    case BKPredicate::kLessThanOrEqualTo:
      return "<=";
    case BKPredicate::kGreaterThan:
      return ">";
    case BKPredicate::kGreaterThanOrEqualTo:
      return ">=";
    case BKPredicate::kEqualTo:
      return "==";
    case BKPredicate::kNotEqualTo:
      return "!=";
    case BKPredicate::kMatches:
      return "MATCHES";
    case BKPredicate::kLike:
      return "LIKE";
    case BKPredicate::kBeginsWith:
      return "BEGINSWITH";
    case BKPredicate::kEndsWith:
      return "ENDSWITH";
    case BKPredicate::kIn:
      return "IN";
    case BKPredicate::kContains:
      return "CONTAINS";
    case BKPredicate::kBetween:
      return "BETWEEN";
    default:
      return "?";
  }
}

}  // namespace

std::string BKPredicate::format() const {
  switch (kind_) {
    case Kind::kTruthValue:
      return truth_ ? "TRUEPREDICATE" : "FALSEPREDICATE";
    case Kind::kComparison: {
      // Modifier 1 prints ALL, 2 prints ANY, and any other value prints no prefix. Option bit 1
      // adds c and bit 2 adds d, so kLike with options 3 prints `name LIKE[cd] "a*"`.
      std::string prefix = modifier_ == 1 ? "ALL " : modifier_ == 2 ? "ANY " : "";
      if (operatorType_ == kCustomSelector) {
        return prefix + left_.format() + " " + customSelector_ + " " + right_.format();
      }
      std::string options;
      if (options_ & 1) options += "c";
      if (options_ & 2) options += "d";
      return prefix + left_.format() + " " + OperatorText(operatorType_) +
             (options.empty() ? "" : "[" + options + "]") + " " + right_.format();
    }
    case Kind::kCompound:
      break;
  }
  // Nested compounds get parentheses so the grouping survives: AND of a and (b OR c) prints `a AND
  // (b OR c)`. Comparisons and truth values print bare.
  auto part = [](const Ptr& sub) {
    return sub->kind() == Kind::kCompound ? "(" + sub->format() + ")" : sub->format();
  };
  // NOT prints only its first sub-predicate. An empty list prints "NOT " with nothing after it.
  if (compoundType_ == kNot) {
    return "NOT " + (subpredicates_.empty() ? std::string() : part(subpredicates_[0]));
  }
  std::string text;
  for (size_t i = 0; i < subpredicates_.size(); ++i) {
    // Every compound type other than kAnd and kNot is joined with OR.
    text += (i ? (compoundType_ == kAnd ? " AND " : " OR ") : "") + part(subpredicates_[i]);
  }
  return text;
}

// Kinds must match first. After that only the fields of that kind are compared, unlike
// BKExpression equality. Sub-predicates are compared by value, in order, through their pointers,
// so the same tree built twice compares equal.
bool operator==(const BKPredicate& a, const BKPredicate& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case BKPredicate::Kind::kTruthValue:
      return a.truth_ == b.truth_;
    case BKPredicate::Kind::kComparison:
      return a.left_ == b.left_ && a.right_ == b.right_ && a.operatorType_ == b.operatorType_ &&
             a.modifier_ == b.modifier_ && a.options_ == b.options_ &&
             a.customSelector_ == b.customSelector_;
    case BKPredicate::Kind::kCompound:
      break;
  }
  if (a.compoundType_ != b.compoundType_ || a.subpredicates_.size() != b.subpredicates_.size()) {
    return false;
  }
  for (size_t i = 0; i < a.subpredicates_.size(); ++i) {
    if (!(*a.subpredicates_[i] == *b.subpredicates_[i])) return false;
  }
  return true;
}

}  // namespace humvolt
