#pragma once

#include <any>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/BKObject.hpp"
#include "backend/internal/BKCachedCommandRunner.hpp"
#include "backend/internal/BKError.hpp"
#include "backend/internal/BKTask.hpp"
#include "backend/internal/BKValue.hpp"

namespace humvolt {

class BKCommand;
class BKGeoPoint;
class BKPredicate;
class Operation;

// A search of one backend class: constraints on keys, order, paging, keys to
// include and select, and how to use the reply cache. It becomes a "find"
// command run through BKCachedCommandRunner under its cache policy, and the
// reply's results become BKObjects (of the registered subclass, if any).
//
// Threads: build and run a query on one thread at a time. The only state
// shared with running finds is the cancellation token, guarded by lock_.
// While a find or count runs, the constraint mutators raise
// BKInternalInconsistencyException "This query has an outstanding network
// connection. You have to wait until it's done."; plain properties (limit,
// skip, cache policy, ...) may change at any time and apply to the next run.
//
// Failures of the backend, the transport or the cache come back as BKErrors
// in task outcomes; misuse raises synchronously, before anything is sent.
// The block forms call their blocks on the main queue.
class BKQuery : public std::enable_shared_from_this<BKQuery> {
 public:
  using ObjectList = std::vector<std::shared_ptr<BKObject>>;
  using ArrayResultBlock = std::function<void(const ObjectList&, const std::optional<BKError>&)>;
  using ObjectResultBlock =
      std::function<void(const std::shared_ptr<BKObject>&, const std::optional<BKError>&)>;
  using CountResultBlock = std::function<void(int, const std::optional<BKError>&)>;

  static constexpr long kNoResultsErrorCode = 101;

  static std::shared_ptr<BKQuery> queryWithClassName(const std::string& className);
  // From a predicate (see BKQueryPredicate.cpp); a null predicate gives a
  // plain query. Rejections raise BKInternalInconsistencyException.
  static std::shared_ptr<BKQuery> queryWithClassName(
      const std::string& className, const std::shared_ptr<const BKPredicate>& predicate);
  // Raises BKInvalidArgumentException "All elements should be BKQuerys" for
  // a null element and "All sub queries of an or query should be on the same
  // class" when the classes differ.
  static std::shared_ptr<BKQuery> orQueryWithSubqueries(
      const std::vector<std::shared_ptr<BKQuery>>& queries);
  template <BKSubclassing T>
  static std::shared_ptr<BKQuery> queryForSubclass() {
    BKObject::assertSubclassIsRegistered<T>();
    return queryWithClassName(T::backendClassName());
  }
  explicit BKQuery(std::string className);

  // --- Constraints -----------------------------------------------------------
  void whereKeyEqualTo(const std::string& key, const BKValue& value);
  void whereKeyNotEqualTo(const std::string& key, const BKValue& value);
  void whereKeyGreaterThan(const std::string& key, const BKValue& value);
  void whereKeyGreaterThanOrEqualTo(const std::string& key, const BKValue& value);
  void whereKeyLessThan(const std::string& key, const BKValue& value);
  void whereKeyLessThanOrEqualTo(const std::string& key, const BKValue& value);
  void whereKeyContainedIn(const std::string& key, const BKList& values);
  void whereKeyNotContainedIn(const std::string& key, const BKList& values);
  void whereKeyContainsAllObjectsInArray(const std::string& key, const BKList& values);
  void whereKeyNearGeoPoint(const std::string& key, const std::shared_ptr<BKGeoPoint>& point);
  void whereKeyNearGeoPointWithinRadians(const std::string& key,
                                         const std::shared_ptr<BKGeoPoint>& point, double radians);
  void whereKeyNearGeoPointWithinMiles(const std::string& key,
                                       const std::shared_ptr<BKGeoPoint>& point, double miles);
  void whereKeyNearGeoPointWithinKilometers(const std::string& key,
                                            const std::shared_ptr<BKGeoPoint>& point,
                                            double kilometers);
  void whereKeyWithinGeoBoxFromSouthwest(const std::string& key,
                                         const std::shared_ptr<BKGeoPoint>& southwest,
                                         const std::shared_ptr<BKGeoPoint>& northeast);
  void whereKeyMatchesRegex(const std::string& key, const std::string& regex);
  void whereKeyMatchesRegex(const std::string& key, const std::string& regex,
                            const std::string& modifiers);
  void whereKeyContainsString(const std::string& key, const std::string& text);
  void whereKeyHasPrefix(const std::string& key, const std::string& prefix);
  void whereKeyHasSuffix(const std::string& key, const std::string& suffix);
  void whereKeyExists(const std::string& key);
  void whereKeyDoesNotExist(const std::string& key);
  void whereKeyMatchesQuery(const std::string& key, const std::shared_ptr<BKQuery>& query);
  void whereKeyDoesNotMatchQuery(const std::string& key, const std::shared_ptr<BKQuery>& query);
  void whereKeyMatchesKeyInQuery(const std::string& key, const std::string& otherKey,
                                 const std::shared_ptr<BKQuery>& query);
  void whereKeyDoesNotMatchKeyInQuery(const std::string& key, const std::string& otherKey,
                                      const std::shared_ptr<BKQuery>& query);
  void whereRelatedToObject(const std::shared_ptr<BKObject>& object, const std::string& key);

  void orderByAscending(const std::string& key);
  void orderByDescending(const std::string& key);
  void addAscendingOrder(const std::string& key);
  void addDescendingOrder(const std::string& key);
  void includeKey(const std::string& keyPath);
  void selectKeys(const std::vector<std::string>& keys);
  void redirectClassNameForKey(const std::string& key);

  // "\Q...\E" quoting of literal text inside a regular expression.
  static std::string regexForString(const std::string& text);

  // --- Predicates (BKQueryPredicate.cpp) ----------------------------------------
  // The steps from a predicate to a query, each its own operation. Every
  // rejection raises BKInternalInconsistencyException with its own message.
  using PredicatePtr = std::shared_ptr<const BKPredicate>;
  using PredicateBlock = std::function<PredicatePtr(const PredicatePtr&)>;
  // normalizeToDNF, then hoistCommonPredicates.
  static PredicatePtr normalizePredicate(const PredicatePtr& predicate);
  // Modifiers checked, BETWEEN expanded, reversed comparisons turned round,
  // negations pushed down, and the result written as an OR of ANDs.
  static PredicatePtr normalizeToDNF(const PredicatePtr& predicate);
  static void assertNoPredicateModifiers(const PredicatePtr& predicate);
  static PredicatePtr removeBetween(const PredicatePtr& predicate);
  static PredicatePtr reverseYodaConditions(const PredicatePtr& predicate);
  static PredicatePtr removeNegation(const PredicatePtr& predicate);
  static PredicatePtr negatePredicate(const PredicatePtr& predicate);
  static PredicatePtr asOrOfAnds(const PredicatePtr& predicate);
  static PredicatePtr hoistCommonPredicates(const PredicatePtr& predicate);
  // The shared walker: compounds go to `compoundBlock` when given, else are
  // rebuilt from their walked subpredicates; comparisons go to
  // `comparisonBlock` (unchanged without one); anything else raises
  // "NSExpression predicates are not supported.".
  static PredicatePtr mapPredicate(const PredicatePtr& predicate,
                                   const PredicateBlock& compoundBlock,
                                   const PredicateBlock& comparisonBlock);
  static std::shared_ptr<BKQuery> queryWithClassNameNormalizedPredicate(
      const std::string& className, const PredicatePtr& predicate);
  // Adds one comparison as a constraint.
  void whereComparisonPredicate(const PredicatePtr& predicate);
  // Raises "This predicate must have a key path and a constant. %s" unless
  // the left side is a key path and the right a constant.
  static void assertKeyPathConstant(const PredicatePtr& predicate);

  // --- Properties --------------------------------------------------------------
  const std::string& backendClassName() const { return className_; }
  long limit() const { return limit_; }
  void setLimit(long limit) { limit_ = limit; }
  long skip() const { return skip_; }
  void setSkip(long skip) { skip_ = skip; }
  int cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(int policy) { cachePolicy_ = policy; }
  double maxCacheAge() const { return maxCacheAge_; }
  void setMaxCacheAge(double seconds) { maxCacheAge_ = seconds; }
  bool trace() const { return trace_; }
  void setTrace(bool trace) { trace_ = trace; }
  BKMap& extraOptions() { return extraOptions_; }
  const std::optional<std::string>& order() const { return order_; }
  const std::optional<std::vector<std::string>>& selectedKeys() const { return selectedKeys_; }

  // --- Parameters ----------------------------------------------------------------
  // The find command's parameters ("order", "limit", "skip", "include",
  // "fields", "trace", extra options, "data", "classname"). Raises
  // BKInvalidArgumentException for subqueries of an OR that page, order,
  // include or select ("OR queries do not support sub queries with limits",
  // ... "with skip", "with order", "sub-queries with includes",
  // "sub-queries with selectKeys").
  BKValue constructFindParams() const;
  // A "find" command carrying constructFindParams().
  std::shared_ptr<BKCommand> findCommand() const;

  // --- Running ---------------------------------------------------------------------
  // Task forms: a task of ObjectList, of std::shared_ptr<BKObject>, of int.
  BKTaskPtr findObjectsAsync();
  BKTaskPtr findAsync(int cachePolicy, const BKTaskPtr& after);
  BKTaskPtr getFirstObjectAsync();
  BKTaskPtr getObjectWithIdAsync(const std::optional<std::string>& objectId);
  BKTaskPtr countObjectsAsync();
  BKTaskPtr countAsync(int cachePolicy, const BKTaskPtr& after);

  // Synchronous forms: wait for the outcome; nothing (or -1) on failure,
  // with the error stored when `error` is given.
  ObjectList findObjects(std::optional<BKError>* error = nullptr);
  std::shared_ptr<BKObject> getFirstObject(std::optional<BKError>* error = nullptr);
  std::shared_ptr<BKObject> getObjectWithId(const std::optional<std::string>& objectId,
                                            std::optional<BKError>* error = nullptr);
  static std::shared_ptr<BKObject> getObjectOfClass(const std::string& className,
                                                    const std::optional<std::string>& objectId,
                                                    std::optional<BKError>* error = nullptr);
  int countObjects(std::optional<BKError>* error = nullptr);

  // Block forms, called on the main queue. With cache policy 5 (cache then
  // network) the find and count blocks are called twice: with the outcome of
  // policy 1, then with that of policy 2. Each returns the task that
  // completes after the (last) call.
  BKTaskPtr findObjectsInBackgroundWithBlock(ArrayResultBlock block);
  BKTaskPtr getFirstObjectInBackgroundWithBlock(ObjectResultBlock block);
  BKTaskPtr getObjectInBackgroundWithId(const std::optional<std::string>& objectId,
                                        ObjectResultBlock block);
  BKTaskPtr countObjectsInBackgroundWithBlock(CountResultBlock block);

  // Cancels the running find or count; it ends as cancelled.
  void cancel();
  bool isRunning() const;

  // The main cache's reply for this query's find command, not older than
  // maxCacheAge.
  bool hasCachedResult() const;
  void clearCachedResult() const;
  static void clearAllCachedResults();

 private:
  struct Condition {
    std::string name;                // "$gt", "$inQuery", "$select", ...
    BKValue value;                   // encoded; unused for queries
    std::shared_ptr<BKQuery> query;  // "$inQuery", "$notInQuery", "$select", "$dontSelect"
    std::string innerKey;            // "$select", "$dontSelect"
  };
  struct Constraint {
    std::string key;
    std::optional<BKValue> equalTo;  // replaces every condition
    std::vector<Condition> conditions;
  };

  void checkIfRunning() const;
  Constraint& constraintFor(const std::string& key);
  void addCondition(const std::string& key, Condition condition);
  void addCondition(const std::string& key, const std::string& name, const BKValue& value);
  // Parameters for the query's own "data" ("where") and for an inner query.
  BKValue encodedWhere() const;
  BKValue innerQueryParams() const;
  BKValue conditionsValue(const Constraint& constraint) const;
  // Starts a run: the reserved-class and running checks, and a fresh token
  // (or, when `after` is given, the running one).
  std::shared_ptr<Operation> beginRun(const BKTaskPtr& after);
  BKTaskPtr runCommand(const std::shared_ptr<BKCommand>& command, int cachePolicy,
                       const BKTaskPtr& after, std::function<std::any(const BKValue&)> convert);

  const std::string className_;
  std::vector<Constraint> where_;
  std::vector<std::shared_ptr<BKQuery>> orQueries_;  // the "$or" entry
  std::optional<BKValue> relatedTo_;                 // the "$relatedTo" entry
  std::vector<std::string> include_;
  std::optional<std::vector<std::string>> selectedKeys_;
  std::optional<std::string> order_;
  long limit_ = -1;
  long skip_ = 0;
  int cachePolicy_ = kBKCachePolicyIgnoreCache;
  double maxCacheAge_ = INFINITY;
  bool trace_ = false;
  BKMap extraOptions_;

  mutable std::mutex lock_;
  std::shared_ptr<Operation> cancellationToken_;  // guarded by lock_
};

}  // namespace humvolt
