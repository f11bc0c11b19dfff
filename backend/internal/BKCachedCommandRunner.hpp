#pragma once

#include <memory>

#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKKeyValueCache.hpp"
#include "backend/internal/BKTask.hpp"
#include "platform/dispatch/Operation.hpp"

namespace humvolt {

// How a query's command uses the reply cache.
enum BKCachePolicy : int {
  kBKCachePolicyIgnoreCache = 0,       // retrying runner; cache untouched
  kBKCachePolicyCacheOnly = 1,         // cached reply or "cache miss"
  kBKCachePolicyNetworkOnly = 2,       // retrying runner; reply stored
  kBKCachePolicyCacheElseNetwork = 3,  // cached reply, else as 2
  kBKCachePolicyNetworkElseCache = 4,  // one network try, else cached reply
  kBKCachePolicyCacheThenNetwork = 5,  // the query runs it as 1 then 2
};

// Runs commands under a cache policy on top of the retrying and network
// runners, reading and writing the main key-value cache under the command's
// cache key. The cache holds whole reply texts; a cached reply is decoded
// again on every read.
//
// Errors of its own: code 120 "cache miss" (not logged) when no fresh reply
// is cached, code 120 "the cache contains corrupted json" when the cached
// text does not decode to a reply.
//
// Class members only; any thread may call them. The cache is the main cache,
// taken once when the class is first used.
class BKCachedCommandRunner {
 public:
  static constexpr long kCacheMissErrorCode = 120;

  static BKTaskPtr runCommandAsync(const std::shared_ptr<BKCommand>& command, int cachePolicy,
                                   double maxCacheAge);
  // A cancelled cancellation operation gives a cancelled task before the
  // policy is looked at. Policy 5 raises BKInternalInconsistencyException
  // "kBKCachePolicyCacheThenNetwork is not implmented as a runner.", an
  // unknown one "Unrecognized cache policy: %d". Policies 2 and 4 compute
  // the command's cache key before anything is sent, so they raise what
  // BKCommand::cacheKey() raises without contacting the server.
  static BKTaskPtr runCommandAsync(const std::shared_ptr<BKCommand>& command,
                                   const std::shared_ptr<Operation>& cancellationToken,
                                   int cachePolicy, double maxCacheAge);

  // The cached reply of `command` if it is at most `maxCacheAge` seconds old,
  // as a BKCommandResult; otherwise a task failed with code 120. An exception
  // while decoding becomes the task's exception.
  static BKTaskPtr getCachedResultForCommandAsync(
      const std::shared_ptr<BKCommand>& command,
      const std::shared_ptr<Operation>& cancellationToken, double maxCacheAge);

 private:
  static const std::shared_ptr<BKKeyValueCache>& cache();
  // Continuation: stores a successful reply, passes every outcome on.
  static std::any storeReplyOf(const std::shared_ptr<BKCommand>& command, const BKTaskPtr& task);
};

}  // namespace humvolt
