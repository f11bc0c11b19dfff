/*
 * Builds backend commands, turns them to and from stored JSON text, and derives their cache keys.
 * The constructor copies the parameters and stamps a fresh "uuid". commandFromJSON rebuilds
 * through the same factory, then puts back the stored "uuid" and "localId", so json() output
 * round-trips. cacheKey hashes the parameters without "uuid", so commands that differ only in it
 * share a key.
 */
#include "backend/internal/BKCommand.hpp"

#include "backend/internal/BKInternalUtils.hpp"
#include "platform/Log.hpp"

namespace humvolt {

std::shared_ptr<BKCommand> BKCommand::commandWithServerOperation(
    std::string serverOperation, const BKValue& params,
    const std::optional<std::string>& sessionToken) {
  return std::make_shared<BKCommand>(std::move(serverOperation), params, sessionToken);
}

BKCommand::BKCommand(std::string serverOperation, const BKValue& params,
                     const std::optional<std::string>& sessionToken)
    : serverOperation_(std::move(serverOperation)),
      params_(params.isMap() ? std::make_shared<BKMap>(*params.map()) : std::make_shared<BKMap>()) {
  params_->set("uuid", BKInternalUtils::createUUID());
  // An explicit "session_token" parameter wins over the given token.
  if (sessionToken && !params_->contains("session_token")) {
    params_->set("session_token", *sessionToken);
  }
}

std::shared_ptr<BKCommand> BKCommand::commandFromJSON(std::string_view text) {
  BKValue stored = BKInternalUtils::decodeJSON(text);
  BKValue operation = stored.get("operation");
  if (!operation.isString()) return nullptr;
  BKValue params = stored.get("params");
  // No token is passed: any stored "session_token" is already in the params.
  auto command = commandWithServerOperation(operation.string(), params, std::nullopt);
  // A resend carries the "uuid" first written, so the server can tell it
  // from a new command; text without one keeps the fresh one.
  BKValue uuid = params.get("uuid");
  if (uuid.isString()) command->params()->set("uuid", uuid.string());
  BKValue localId = stored.get("localId");
  if (localId.isString()) command->setLocalId(localId.string());
  return command;
}

std::string BKCommand::json() const {
  BKValue stored = BKValue::makeMap({{"operation", serverOperation_}, {"params", params_}});
  if (localId_) stored.map()->set("localId", *localId_);
  return BKInternalUtils::serializeToJSON(BKInternalUtils::encodeObject(stored, true, true));
}

std::string BKCommand::cacheKey() const {
  std::lock_guard<std::mutex> hold(cacheKeyLock_);
  // Memoized: parameter changes made after the first call do not change the key.
  if (cacheKey_) return *cacheKey_;
  auto keyed = std::make_shared<BKMap>(*params_);
  // The copy loses "uuid"; params_ itself keeps it.
  keyed->erase("uuid");
  std::string text = BKInternalUtils::cacheKeyForObject(BKValue(keyed));
  cacheKey_ = StringPrintf("BKCommand.%i.%s.%ld.%s", 2, serverOperation_.c_str(), kBKAPIVersion,
                           BKInternalUtils::calculateMD5(text).c_str());
  return *cacheKey_;
}

std::string BKCommand::description() const {
  std::string params =
      BKInternalUtils::serializeToJSON(BKInternalUtils::encodeObject(BKValue(params_), true, true));
  return StringPrintf("<%s: %p>{ operation=%s params=%s }", className(),
                      static_cast<const void*>(this), serverOperation_.c_str(), params.c_str());
}

}  // namespace humvolt
