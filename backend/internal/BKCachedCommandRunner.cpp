/*
 * Runs a command under one of the cache policies by combining the retrying network runner, the
 * single-attempt network runner and the main key-value cache. Replies are stored as their raw text
 * under the command's cache key, and cache reads rebuild a BKCommandResult from that text. Every
 * policy returns a task; only the unsupported and unknown policies throw directly from
 * runCommandAsync.
 */
#include "backend/internal/BKCachedCommandRunner.hpp"

#include "backend/internal/BKCommandResult.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKNetworkCommandRunner.hpp"
#include "backend/internal/BKRetryingCommandRunner.hpp"
#include "platform/Log.hpp"

namespace humvolt {

const std::shared_ptr<BKKeyValueCache>& BKCachedCommandRunner::cache() {
  // The pointer is created once and never freed, so the cache stays reachable during static
  // destruction.
  static const std::shared_ptr<BKKeyValueCache>* const mainCache =
      new std::shared_ptr<BKKeyValueCache>(BKKeyValueCache::mainCache());
  return *mainCache;
}

std::any BKCachedCommandRunner::storeReplyOf(const std::shared_ptr<BKCommand>& command,
                                             const BKTaskPtr& task) {
  // Only a task whose result is a BKCommandResult with non-empty text is cached. The task is
  // returned unchanged either way, so callers see the network outcome.
  if (auto result = task->resultAs<std::shared_ptr<BKCommandResult>>()) {
    if (!result->resultString().empty()) {
      cache()->setObject(result->resultString(), command->cacheKey());
    }
  }
  return task;
}

BKTaskPtr BKCachedCommandRunner::runCommandAsync(const std::shared_ptr<BKCommand>& command,
                                                 int cachePolicy, double maxCacheAge) {
  return runCommandAsync(command, nullptr, cachePolicy, maxCacheAge);
}

BKTaskPtr BKCachedCommandRunner::runCommandAsync(
    const std::shared_ptr<BKCommand>& command, const std::shared_ptr<Operation>& cancellationToken,
    int cachePolicy, double maxCacheAge) {
  // A token that is already cancelled yields a cancelled task before the cache or the network is
  // touched.
  if (cancellationToken && cancellationToken->isCancelled()) return BKTask::cancelledTask();

  auto storeReply = [command](const BKTaskPtr& task) { return storeReplyOf(command, task); };

  // A policy that stores the reply needs the cache key afterwards; a
  // parameter without a key form must raise now, before the server has
  // applied the command, not once its reply is in.
  if (cachePolicy == kBKCachePolicyNetworkOnly || cachePolicy == kBKCachePolicyNetworkElseCache) {
    command->cacheKey();
  }

  switch (cachePolicy) {
    case kBKCachePolicyIgnoreCache:
      // Neither reads nor writes the cache.
      return BKRetryingCommandRunner::runCommandAsync(command, cancellationToken);

    case kBKCachePolicyCacheOnly:
      return getCachedResultForCommandAsync(command, cancellationToken, maxCacheAge);

    case kBKCachePolicyNetworkOnly:
      return BKRetryingCommandRunner::runCommandAsync(command, cancellationToken)
          ->continueWith(storeReply);

    case kBKCachePolicyCacheElseNetwork:
      return getCachedResultForCommandAsync(command, cancellationToken, maxCacheAge)
          ->continueWith(
              [command, cancellationToken, storeReply](const BKTaskPtr& task) -> std::any {
                // Only an error, such as a cache miss or a corrupted entry, moves on to the
                // network; success, cancellation and exceptions are returned as they are.
                if (task->isCancelled() || task->exception() || !task->error()) return task;
                return BKRetryingCommandRunner::runCommandAsync(command, cancellationToken)
                    ->continueWith(storeReply);
              });

    case kBKCachePolicyNetworkElseCache:
      // Unlike the other network policies, this one uses BKNetworkCommandRunner rather than the
      // retrying runner before it falls back to the cache.
      return BKNetworkCommandRunner::runCommandAsync(command, cancellationToken)
          ->continueWith(
              [command, cancellationToken, maxCacheAge](const BKTaskPtr& task) -> std::any {
                if (task->isCancelled() || task->exception()) return task;
                if (task->error()) {
                  // A reply read from the cache here is returned without being stored again.
                  return getCachedResultForCommandAsync(command, cancellationToken, maxCacheAge);
                }
                return storeReplyOf(command, task);
              });

    case kBKCachePolicyCacheThenNetwork:
      // Thrown synchronously rather than returned as a failed task, as an unrecognized policy is.
      throw BKInternalInconsistencyException(
          "kBKCachePolicyCacheThenNetwork is not implmented as a runner.");

    default:
      throw BKInternalInconsistencyException(
          StringPrintf("Unrecognized cache policy: %d", cachePolicy));
  }
}

BKTaskPtr BKCachedCommandRunner::getCachedResultForCommandAsync(
    const std::shared_ptr<BKCommand>& command, const std::shared_ptr<Operation>& cancellationToken,
    double maxCacheAge) {
  if (cancellationToken && cancellationToken->isCancelled()) return BKTask::cancelledTask();
  try {
    std::optional<std::string> text = cache()->objectForKey(command->cacheKey(), maxCacheAge);
    if (!text) {
      return BKTask::taskWithError(
          BKInternalUtils::errorWithCode(kCacheMissErrorCode, "cache miss", /*shouldLog=*/false));
    }
    BKValue reply = BKInternalUtils::decodeJSON(*text);
    // Only whole replies are stored, so anything but a map is damage.
    if (!reply.isMap()) {
      return BKTask::taskWithError(
          BKInternalUtils::errorWithCode(kCacheMissErrorCode, "the cache contains corrupted json"));
    }
    return BKTask::taskWithResult(
        std::make_shared<BKCommandResult>(reply.get("result"), std::move(*text)));
  } catch (...) {
    // A throw from cacheKey() or decodeJSON becomes an exception task, which CacheElseNetwork does
    // not fall back from.
    return BKTask::taskWithException(std::current_exception());
  }
}

}  // namespace humvolt
