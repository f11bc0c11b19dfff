/*
 * Builds a server "find" request from per-key constraints, ordering, paging, includes and selected
 * keys, then runs it through the cached command runner as a chain of tasks. Constraint setters
 * store encoded values per key in where_. constructFindParams turns these and the options into a
 * parameter map, and innerQueryParams renames its fields for subqueries nested under $inQuery,
 * $select and the like. runCommand claims cancellationToken_ under lock_, so only one run can be
 * outstanding, and releases it when the run ends. Most setters refuse changes while a run holds
 * the token.
 */
#include "backend/BKQuery.hpp"

#include <chrono>

#include "backend/BKGeoPoint.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKCommandResult.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKKeyValueCache.hpp"
#include "platform/Log.hpp"
#include "platform/dispatch/Operation.hpp"

namespace humvolt {
namespace {

// The reserved class of installations; queries of it go through their own
// class, not here.
constexpr char kInstallationClassName[] = "_Installation";

BKValue Encode(const BKValue& value) { return BKInternalUtils::encodeObject(value, false, true); }

// Joins items with commas and no trailing comma, so {"a","b"} gives "a,b" and an empty vector
// gives "".
std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

// This error is returned by getFirstObjectAsync when the find produces no objects.
BKError NoResultsError() {
  return BKInternalUtils::errorWithCode(BKQuery::kNoResultsErrorCode,
                                        "no results matched the query");
}

using Clock = std::chrono::steady_clock;
// steady_clock is used so the logged timings are not affected by changes to the wall clock.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

std::shared_ptr<BKQuery> BKQuery::queryWithClassName(const std::string& className) {
  return std::make_shared<BKQuery>(className);
}

BKQuery::BKQuery(std::string className) : className_(std::move(className)) {}

// The first subquery sets the class, and a null subquery or one on a different class throws. An
// empty list gives a query with an empty class name. Subqueries are stored by pointer, so later
// changes to them appear in the parameters built for the OR query.
std::shared_ptr<BKQuery> BKQuery::orQueryWithSubqueries(
    const std::vector<std::shared_ptr<BKQuery>>& queries) {
  std::optional<std::string> className;
  for (const auto& query : queries) {
    if (!query) throw BKInvalidArgumentException("All elements should be BKQuerys");
    if (className && *className != query->className_) {
      throw BKInvalidArgumentException(
          "All sub queries of an or query should be on the same class");
    }
    className = query->className_;
  }
  auto result = queryWithClassName(className.value_or(""));
  result->orQueries_ = queries;
  return result;
}

// --- Constraints -------------------------------------------------------------------

void BKQuery::checkIfRunning() const {
  // Every constraint and order change goes through this check, so a query cannot be edited while a
  // run owns the token.
  std::lock_guard<std::mutex> hold(lock_);
  if (cancellationToken_) {
    throw BKInternalInconsistencyException(
        "This query has an outstanding network connection. You have to wait until it's done.");
  }
}

// Returns the constraint already stored for key, or appends an empty one. The returned reference
// points into where_ and is only valid until the next push_back.
BKQuery::Constraint& BKQuery::constraintFor(const std::string& key) {
  for (Constraint& constraint : where_) {
    if (constraint.key == key) return constraint;
  }
  where_.push_back(Constraint{key, std::nullopt, {}});
  return where_.back();
}

// An equality and named conditions exclude each other: adding a condition drops any equality, and
// a condition with the same name replaces the earlier one, so $gt 5 followed by $gt 7 leaves only
// $gt 7.
void BKQuery::addCondition(const std::string& key, Condition condition) {
  checkIfRunning();
  Constraint& constraint = constraintFor(key);
  if (constraint.equalTo) constraint.equalTo.reset();
  for (Condition& existing : constraint.conditions) {
    if (existing.name == condition.name) {
      existing = std::move(condition);
      return;
    }
  }
  constraint.conditions.push_back(std::move(condition));
}

// Encoding happens before addCondition, so a value that fails to encode leaves the query
// unchanged.
void BKQuery::addCondition(const std::string& key, const std::string& name, const BKValue& value) {
  BKValue encoded = Encode(value);  // may raise: before anything changes
  addCondition(key, Condition{name, std::move(encoded), nullptr, {}});
}

// Equality removes every condition on the key, so whereKeyGreaterThan followed by whereKeyEqualTo
// leaves only the equality.
void BKQuery::whereKeyEqualTo(const std::string& key, const BKValue& value) {
  checkIfRunning();
  BKInternalUtils::assertValidClassForQuery(value);
  BKValue encoded = Encode(value);
  Constraint& constraint = constraintFor(key);
  constraint.conditions.clear();
  constraint.equalTo = std::move(encoded);
}

void BKQuery::whereKeyNotEqualTo(const std::string& key, const BKValue& value) {
  checkIfRunning();
  BKInternalUtils::assertValidClassForQuery(value);
  addCondition(key, "$ne", value);
}

// The ordering comparisons check the value with the ordering check rather than the equality one.
void BKQuery::whereKeyGreaterThan(const std::string& key, const BKValue& value) {
  checkIfRunning();
  BKInternalUtils::assertValidClassForOrdering(value);
  addCondition(key, "$gt", value);
}
void BKQuery::whereKeyGreaterThanOrEqualTo(const std::string& key, const BKValue& value) {
  checkIfRunning();
  BKInternalUtils::assertValidClassForOrdering(value);
  addCondition(key, "$gte", value);
}
void BKQuery::whereKeyLessThan(const std::string& key, const BKValue& value) {
  checkIfRunning();
  BKInternalUtils::assertValidClassForOrdering(value);
  addCondition(key, "$lt", value);
}
void BKQuery::whereKeyLessThanOrEqualTo(const std::string& key, const BKValue& value) {
  checkIfRunning();
  BKInternalUtils::assertValidClassForOrdering(value);
  addCondition(key, "$lte", value);
}
// List values pass through addCondition's encoding like any other value.
void BKQuery::whereKeyContainedIn(const std::string& key, const BKList& values) {
  addCondition(key, "$in", BKValue::makeList(values));
}
void BKQuery::whereKeyNotContainedIn(const std::string& key, const BKList& values) {
  addCondition(key, "$nin", BKValue::makeList(values));
}
void BKQuery::whereKeyContainsAllObjectsInArray(const std::string& key, const BKList& values) {
  addCondition(key, "$all", BKValue::makeList(values));
}
void BKQuery::whereKeyNearGeoPoint(const std::string& key,
                                   const std::shared_ptr<BKGeoPoint>& point) {
  addCondition(key, "$nearSphere", BKValue(point));
}
// Both $nearSphere and $maxDistance are set on the key. A later whereKeyNearGeoPoint replaces
// $nearSphere but keeps the distance.
void BKQuery::whereKeyNearGeoPointWithinRadians(const std::string& key,
                                                const std::shared_ptr<BKGeoPoint>& point,
                                                double radians) {
  addCondition(key, "$nearSphere", BKValue(point));
  addCondition(key, "$maxDistance", BKValue(radians));
}
void BKQuery::whereKeyNearGeoPointWithinMiles(const std::string& key,
                                              const std::shared_ptr<BKGeoPoint>& point,
                                              double miles) {
  // Miles become radians by dividing by Earth's mean radius, 3958.8 miles, so 3958.8 miles gives 1
  // radian.
  whereKeyNearGeoPointWithinRadians(key, point, miles / 3958.8);
}
void BKQuery::whereKeyNearGeoPointWithinKilometers(const std::string& key,
                                                   const std::shared_ptr<BKGeoPoint>& point,
                                                   double kilometers) {
  // Kilometres become radians by dividing by Earth's mean radius, 6371 km, so 637.1 km gives 0.1
  // radian.
  whereKeyNearGeoPointWithinRadians(key, point, kilometers / 6371.0);
}
void BKQuery::whereKeyWithinGeoBoxFromSouthwest(const std::string& key,
                                                const std::shared_ptr<BKGeoPoint>& southwest,
                                                const std::shared_ptr<BKGeoPoint>& northeast) {
  addCondition(
      key, "$within",
      BKValue::makeMap({{"$box", BKValue::makeList({BKValue(southwest), BKValue(northeast)})}}));
}
void BKQuery::whereKeyMatchesRegex(const std::string& key, const std::string& regex) {
  addCondition(key, "$regex", regex);
}
// Empty modifiers leave any earlier $options on this key in place.
void BKQuery::whereKeyMatchesRegex(const std::string& key, const std::string& regex,
                                   const std::string& modifiers) {
  addCondition(key, "$regex", regex);
  if (!modifiers.empty()) addCondition(key, "$options", modifiers);
}
// The text is quoted by regexForString, so regex metacharacters in it match literally. The prefix
// and suffix variants add "^" and "$" outside the quoted text.
void BKQuery::whereKeyContainsString(const std::string& key, const std::string& text) {
  addCondition(key, "$regex", regexForString(text));
}
void BKQuery::whereKeyHasPrefix(const std::string& key, const std::string& prefix) {
  addCondition(key, "$regex", "^" + regexForString(prefix));
}
void BKQuery::whereKeyHasSuffix(const std::string& key, const std::string& suffix) {
  addCondition(key, "$regex", regexForString(suffix) + "$");
}
void BKQuery::whereKeyExists(const std::string& key) { addCondition(key, "$exists", true); }
void BKQuery::whereKeyDoesNotExist(const std::string& key) { addCondition(key, "$exists", false); }
// Only the subquery pointer is stored, and its parameters are built when this query's parameters
// are built, so later changes to the subquery take effect.
void BKQuery::whereKeyMatchesQuery(const std::string& key, const std::shared_ptr<BKQuery>& query) {
  addCondition(key, Condition{"$inQuery", {}, query, {}});
}
void BKQuery::whereKeyDoesNotMatchQuery(const std::string& key,
                                        const std::shared_ptr<BKQuery>& query) {
  addCondition(key, Condition{"$notInQuery", {}, query, {}});
}
void BKQuery::whereKeyMatchesKeyInQuery(const std::string& key, const std::string& otherKey,
                                        const std::shared_ptr<BKQuery>& query) {
  addCondition(key, Condition{"$select", {}, query, otherKey});
}
void BKQuery::whereKeyDoesNotMatchKeyInQuery(const std::string& key, const std::string& otherKey,
                                             const std::shared_ptr<BKQuery>& query) {
  addCondition(key, Condition{"$dontSelect", {}, query, otherKey});
}
// Replaces any earlier relation. Unlike the constraint setters, it does not check whether a run is
// in progress.
void BKQuery::whereRelatedToObject(const std::shared_ptr<BKObject>& object,
                                   const std::string& key) {
  relatedTo_ = BKValue::makeMap({{"object", Encode(BKValue(object))}, {"key", key}});
}

void BKQuery::orderByAscending(const std::string& key) {
  checkIfRunning();
  order_ = key;
}
void BKQuery::orderByDescending(const std::string& key) {
  checkIfRunning();
  order_ = "-" + key;
}
void BKQuery::addAscendingOrder(const std::string& key) {
  checkIfRunning();
  // Appends to an existing order with a comma, while orderBy replaces it. orderByAscending("a")
  // followed by addDescendingOrder("b") gives "a,-b".
  order_ = order_ && !order_->empty() ? *order_ + "," + key : key;
}
void BKQuery::addDescendingOrder(const std::string& key) {
  checkIfRunning();
  order_ = order_ && !order_->empty() ? *order_ + ",-" + key : "-" + key;
}
void BKQuery::includeKey(const std::string& keyPath) {
  checkIfRunning();
  include_.push_back(keyPath);
}
// Keys accumulate over calls. Even a call with an empty vector makes selectedKeys_ present, which
// then sends an empty "fields".
void BKQuery::selectKeys(const std::vector<std::string>& keys) {
  checkIfRunning();
  if (!selectedKeys_) selectedKeys_.emplace();
  selectedKeys_->insert(selectedKeys_->end(), keys.begin(), keys.end());
}
// extraOptions_ entries are copied directly into the find parameters.
void BKQuery::redirectClassNameForKey(const std::string& key) {
  checkIfRunning();
  extraOptions_.set("redirectClassNameForKey", key);
}

// Wraps the text in \Q...\E literal quoting. Each "\E" inside the text closes the quoted run, adds
// an escaped backslash followed by E, and opens a new run. For example, a\Eb gives \Qa\E\\E\Qb\E.
std::string BKQuery::regexForString(const std::string& text) {
  std::string result;
  size_t start = 0;
  while (true) {
    size_t found = text.find("\\E", start);
    result += "\\Q" +
              text.substr(start, found == std::string::npos ? std::string::npos : found - start) +
              "\\E";
    if (found == std::string::npos) break;
    result += "\\\\E";
    start = found + 2;
  }
  return result;
}

// --- Parameters ------------------------------------------------------------------------

BKValue BKQuery::conditionsValue(const Constraint& constraint) const {
  // An equality constraint is encoded as the bare value. Otherwise the result is a map from
  // operator names to their values.
  if (constraint.equalTo) return *constraint.equalTo;
  auto map = std::make_shared<BKMap>();
  for (const Condition& condition : constraint.conditions) {
    // $select and $dontSelect nest the subquery's parameters together with the key to read from
    // its results. Other query conditions embed the subquery's parameters directly.
    if (condition.name == "$select" || condition.name == "$dontSelect") {
      map->set(condition.name, BKValue::makeMap({{"query", condition.query->innerQueryParams()},
                                                 {"key", condition.innerKey}}));
    } else if (condition.query) {
      map->set(condition.name, condition.query->innerQueryParams());
    } else {
      map->set(condition.name, condition.value);
    }
  }
  return BKValue(std::move(map));
}

// The OR subquery checks run each time parameters are built, so a subquery with limit, skip,
// order, includes or selected keys throws when a find or cache key is built, not when the OR query
// is made. A subquery without constraints contributes an empty map. Null is returned when nothing
// constrains the query, so "data" is left out.
BKValue BKQuery::encodedWhere() const {
  auto data = std::make_shared<BKMap>();
  for (const Constraint& constraint : where_)
    data->set(constraint.key, conditionsValue(constraint));
  if (!orQueries_.empty()) {
    auto list = std::make_shared<BKList>();
    for (const auto& query : orQueries_) {
      if (query->limit_ >= 0)
        throw BKInvalidArgumentException("OR queries do not support sub queries with limits");
      if (query->skip_ > 0)
        throw BKInvalidArgumentException("OR queries do not support sub queries with skip");
      if (query->order_)
        throw BKInvalidArgumentException("OR queries do not support sub queries with order");
      if (!query->include_.empty())
        throw BKInvalidArgumentException("OR queries do not support sub-queries with includes");
      if (query->selectedKeys_)
        throw BKInvalidArgumentException("OR queries do not support sub-queries with selectKeys");
      BKValue inner = query->encodedWhere();
      list->push_back(inner.isNull() ? BKValue::makeMap() : inner);
    }
    data->set("$or", BKValue(std::move(list)));
  }
  if (relatedTo_) data->set("$relatedTo", *relatedTo_);
  if (data->empty()) return BKValue();
  return BKValue(std::move(data));
}

// limit and skip are sent as strings, limit only when non-negative and skip only when positive.
// extraOptions_ are set before data and classname, so those two keys override any extra option
// with the same name.
BKValue BKQuery::constructFindParams() const {
  auto params = std::make_shared<BKMap>();
  if (order_) params->set("order", *order_);
  if (limit_ >= 0) params->set("limit", std::to_string(limit_));
  if (skip_ > 0) params->set("skip", std::to_string(skip_));
  if (!include_.empty()) params->set("include", Join(include_));
  if (selectedKeys_) params->set("fields", Join(*selectedKeys_));
  if (trace_) params->set("trace", "1");
  for (const auto& [key, value] : extraOptions_) params->set(key, value);
  BKValue data = encodedWhere();
  if (!data.isNull()) params->set("data", data);
  params->set("classname", className_);
  return BKValue(std::move(params));
}

// Nested queries use "where" and "className" in place of "data" and "classname". The data value is
// copied before erase, because the pointer into the map would not survive the erase.
BKValue BKQuery::innerQueryParams() const {
  BKValue params = constructFindParams();
  BKMap& map = *params.map();
  if (BKValue* data = map.find("data")) {
    BKValue where = *data;
    map.erase("data");
    map.set("where", where);
  }
  BKValue className = map.get("classname");
  map.erase("classname");
  map.set("className", className);
  return params;
}

// Rebuilt from the current state on each call. findAsync, hasCachedResult and clearCachedResult
// all build the same parameters this way.
std::shared_ptr<BKCommand> BKQuery::findCommand() const {
  return BKCommand::commandWithServerOperation("find", constructFindParams(), std::nullopt);
}

// --- Running ------------------------------------------------------------------------------

std::shared_ptr<Operation> BKQuery::beginRun(const BKTaskPtr& after) {
  // With after set, as in the second run of cache-then-network, the class check and running check
  // are skipped, and the existing token is reused or a new one created.
  std::lock_guard<std::mutex> hold(lock_);
  if (after) {
    // The second run of one call (cache, then network) keeps the first's token.
    if (!cancellationToken_) cancellationToken_ = std::make_shared<Operation>();
    return cancellationToken_;
  }
  // The installation class is rejected before any token is claimed.
  if (className_ == kInstallationClassName) {
    throw BKInvalidArgumentException("Cannot directly query the Installation class.");
  }
  if (cancellationToken_) {
    throw BKInternalInconsistencyException(
        "This query has an outstanding network connection. You have to wait until it's done.");
  }
  cancellationToken_ = std::make_shared<Operation>();
  return cancellationToken_;
}

BKTaskPtr BKQuery::runCommand(const std::shared_ptr<BKCommand>& command, int cachePolicy,
                              const BKTaskPtr& after,
                              std::function<std::any(const BKValue&)> convert) {
  // The cache key is computed now, so that a parameter that cannot be keyed
  // raises here, before anything runs.
  command->cacheKey();
  // The token is claimed before any task is scheduled, so a second concurrent call fails
  // immediately.
  std::shared_ptr<Operation> token = beginRun(after);
  // A weak pointer keeps pending tasks from holding the query alive. If the query is gone by then,
  // clearToken does nothing.
  std::weak_ptr<BKQuery> weakSelf = weak_from_this();
  const double maxAge = maxCacheAge_;
  // The token is cleared only while it is still this run's, so a run started after cancel() is not
  // released when an older run finishes.
  auto clearToken = [weakSelf, token] {
    if (auto self = weakSelf.lock()) {
      std::lock_guard<std::mutex> hold(self->lock_);
      if (self->cancellationToken_ == token) self->cancellationToken_.reset();
    }
  };
  // With no predecessor, the chain starts from an already completed task with an empty result.
  BKTaskPtr start = after ? after : BKTask::taskWithResult({});
  // A cancelled, failed or throwing predecessor passes its outcome on instead of running the
  // command.
  BKTaskPtr ran = start->continueWith([=](const BKTaskPtr& awaited) -> std::any {
    if (awaited->isCancelled()) return BKTask::cancelledTask();
    if (awaited->error()) return BKTask::taskWithError(*awaited->error());
    if (awaited->exception()) return BKTask::taskWithException(awaited->exception());
    return BKCachedCommandRunner::runCommandAsync(command, token, cachePolicy, maxAge);
  });
  // The token is cleared first, and a cancelled token overrides any result. On success, convert
  // maps the command's result to the caller's type, and a missing result converts as an empty
  // value. Any other outcome returns the task itself, so its error passes through.
  return ran->continueWith([=](const BKTaskPtr& task) -> std::any {
    clearToken();
    if (token && token->isCancelled()) return BKTask::cancelledTask();
    if (!task->error() && !task->exception() && !task->isCancelled()) {
      auto result = task->resultAs<std::shared_ptr<BKCommandResult>>();
      return convert(result ? result->result() : BKValue());
    }
    return task;
  });
}

// The class name and selected keys are captured by value, so later edits to the query do not
// change how this run builds its objects. Objects take their class from the response's "className"
// when that is a string, and otherwise from the query.
BKTaskPtr BKQuery::findAsync(int cachePolicy, const BKTaskPtr& after) {
  const auto start = Clock::now();
  auto command = findCommand();
  std::string className = className_;
  std::optional<std::vector<std::string>> selected = selectedKeys_;
  return runCommand(command, cachePolicy, after, [=](const BKValue& result) -> std::any {
    const auto built = Clock::now();
    BKValue name = result.get("className");
    const std::string objectsClass = name.isString() ? name.string() : className;
    ObjectList objects;
    BKValue results = result.get("results");
    if (results.isList()) {
      objects.reserve(results.list()->size());
      for (const BKValue& element : *results.list()) {
        auto object = BKObject::objectWithoutDataWithClassNameObjectId(objectsClass, std::nullopt);
        object->mergeAfterFetchWithSelectedKeys(element, selected);
        objects.push_back(std::move(object));
      }
    }
    // With a trace in the response, logs the time from this call to the start of conversion, the
    // server's trace text, and the time spent converting.
    BKValue trace = result.get("trace");
    if (!trace.isNull()) {
      std::string text =
          trace.isString() ? trace.string() : BKInternalUtils::serializeToJSON(trace);
      PlatformLog("Pre-processing took %f seconds\n%sClient side parsing took %f seconds",
                  std::chrono::duration<double>(built - start).count(), text.c_str(),
                  SecondsSince(built));
    }
    return objects;
  });
}

// The count request reuses the find parameters with limit "0" and count "1". A count that is not a
// number becomes 0.
BKTaskPtr BKQuery::countAsync(int cachePolicy, const BKTaskPtr& after) {
  BKValue params = constructFindParams();
  params.map()->set("limit", "0");
  params.map()->set("count", "1");
  auto command = BKCommand::commandWithServerOperation("find", params, std::nullopt);
  return runCommand(command, cachePolicy, after, [](const BKValue& result) -> std::any {
    BKValue count = result.get("count");
    return count.isNumber() ? count.number().intValue() : 0;
  });
}

BKTaskPtr BKQuery::findObjectsAsync() { return findAsync(cachePolicy_, nullptr); }

// limit_ is set to 1 on the query itself and left that way, so later finds with this query return
// at most one object. An empty result becomes NoResultsError.
BKTaskPtr BKQuery::getFirstObjectAsync() {
  limit_ = 1;
  return findAsync(cachePolicy_, nullptr)->onSuccess([](const BKTaskPtr& task) -> std::any {
    auto objects = task->resultAs<ObjectList>();
    if (objects.empty()) return BKTask::taskWithError(NoResultsError());
    return objects.front();
  });
}

// A missing id resolves at once to a null object without touching the query. Otherwise all
// constraints, OR subqueries and the relation are replaced by an equality on objectId, and skip is
// reset, while order, includes and selected keys are kept.
BKTaskPtr BKQuery::getObjectWithIdAsync(const std::optional<std::string>& objectId) {
  if (!objectId) return BKTask::taskWithResult(std::shared_ptr<BKObject>());
  checkIfRunning();
  where_.clear();
  orQueries_.clear();
  relatedTo_.reset();
  // The id is stored as a raw equality value, without going through Encode.
  where_.push_back(Constraint{"objectId", BKValue(*objectId), {}});
  skip_ = 0;
  return getFirstObjectAsync();
}

BKTaskPtr BKQuery::countObjectsAsync() { return countAsync(cachePolicy_, nullptr); }

// Blocks the calling thread until the task finishes, and any failure is written to error.
BKQuery::ObjectList BKQuery::findObjects(std::optional<BKError>* error) {
  BKTaskPtr task = findObjectsAsync();
  task->waitForResult(error);
  return task->resultAs<ObjectList>();
}

std::shared_ptr<BKObject> BKQuery::getFirstObject(std::optional<BKError>* error) {
  BKTaskPtr task = getFirstObjectAsync();
  task->waitForResult(error);
  return task->resultAs<std::shared_ptr<BKObject>>();
}

std::shared_ptr<BKObject> BKQuery::getObjectWithId(const std::optional<std::string>& objectId,
                                                   std::optional<BKError>* error) {
  BKTaskPtr task = getObjectWithIdAsync(objectId);
  task->waitForResult(error);
  return task->resultAs<std::shared_ptr<BKObject>>();
}

std::shared_ptr<BKObject> BKQuery::getObjectOfClass(const std::string& className,
                                                    const std::optional<std::string>& objectId,
                                                    std::optional<BKError>* error) {
  return queryWithClassName(className)->getObjectWithId(objectId, error);
}

int BKQuery::countObjects(std::optional<BKError>* error) {
  BKTaskPtr task = countObjectsAsync();
  task->waitForResult(error);
  // -1 means the task produced no int, as happens after an error or cancellation.
  if (!task->resultIs<int>()) return -1;
  return task->resultAs<int>();
}

namespace {

// A missing result, or one of another type, reaches the block as a default T, such as an empty
// ObjectList or a null object, together with the error.
template <class T, class Block>
BKTask::ResultCallback Deliver(Block block) {
  return [block](const std::any& result, const std::optional<BKError>& error) {
    const T* value = std::any_cast<T>(&result);
    block(value ? *value : T{}, error);
  };
}

}  // namespace

// Under cache-then-network, two finds are chained: cache-only first, then network-only after the
// first callback. The block can therefore be called twice, and the returned task is the second
// one.
BKTaskPtr BKQuery::findObjectsInBackgroundWithBlock(ArrayResultBlock block) {
  if (cachePolicy_ != kBKCachePolicyCacheThenNetwork) {
    return findAsync(cachePolicy_, nullptr)
        ->thenCallBackOnMainThreadAsync(Deliver<ObjectList>(block));
  }
  BKTaskPtr first = findAsync(kBKCachePolicyCacheOnly, nullptr)
                        ->thenCallBackOnMainThreadAsync(Deliver<ObjectList>(block));
  return findAsync(kBKCachePolicyNetworkOnly, first)
      ->thenCallBackOnMainThreadAsync(Deliver<ObjectList>(block));
}

BKTaskPtr BKQuery::getFirstObjectInBackgroundWithBlock(ObjectResultBlock block) {
  return getFirstObjectAsync()->thenCallBackOnMainThreadAsync(
      Deliver<std::shared_ptr<BKObject>>(block));
}

BKTaskPtr BKQuery::getObjectInBackgroundWithId(const std::optional<std::string>& objectId,
                                               ObjectResultBlock block) {
  return getObjectWithIdAsync(objectId)->thenCallBackOnMainThreadAsync(
      Deliver<std::shared_ptr<BKObject>>(block));
}

BKTaskPtr BKQuery::countObjectsInBackgroundWithBlock(CountResultBlock block) {
  // A missing count, as on failure, reaches the block as -1.
  auto deliver = [block](const std::any& result, const std::optional<BKError>& error) {
    const int* count = std::any_cast<int>(&result);
    block(count ? *count : -1, error);
  };
  if (cachePolicy_ != kBKCachePolicyCacheThenNetwork) {
    return countAsync(cachePolicy_, nullptr)->thenCallBackOnMainThreadAsync(deliver);
  }
  BKTaskPtr first =
      countAsync(kBKCachePolicyCacheOnly, nullptr)->thenCallBackOnMainThreadAsync(deliver);
  return countAsync(kBKCachePolicyNetworkOnly, first)->thenCallBackOnMainThreadAsync(deliver);
}

// Cancels the outstanding operation and drops the token, so isRunning turns false and a new run
// can start at once. The old run's clearToken then sees a different token and leaves it alone.
void BKQuery::cancel() {
  std::lock_guard<std::mutex> hold(lock_);
  if (cancellationToken_) cancellationToken_->cancel();
  cancellationToken_.reset();
}

bool BKQuery::isRunning() const {
  std::lock_guard<std::mutex> hold(lock_);
  return cancellationToken_ != nullptr;
}

// Looks up the shared cache under findCommand's key, limited to maxCacheAge_.
bool BKQuery::hasCachedResult() const {
  return BKKeyValueCache::mainCache()
      ->objectForKey(findCommand()->cacheKey(), maxCacheAge_)
      .has_value();
}

void BKQuery::clearCachedResult() const {
  BKKeyValueCache::mainCache()->removeObjectForKey(findCommand()->cacheKey());
}

// Empties the whole main cache, not only the entries of this query.
void BKQuery::clearAllCachedResults() { BKKeyValueCache::mainCache()->removeAllObjects(); }

}  // namespace humvolt
