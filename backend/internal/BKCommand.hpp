#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

class BKObject;

// One call of the backend's REST interface: a server operation ("find",
// "create", "multi", ...), which is the request path under the base URL, and
// its parameters in the client's value form (encoded when sent).
//
// Every command gets a fresh "uuid" parameter when it is made, and carries
// the caller's "session_token" unless its parameters hold one already. Its
// cache key identifies the request apart from the "uuid":
//   BKCommand.2.<operation>.2.<MD5 of the parameters' canonical text>
//
// Commands are made on one thread and handed on; the parameters are not
// guarded (change them only before handing the command on). The cache key
// is computed once, on first use, under its own lock.
class BKCommand {
 public:
  // Copies `params` (a map; null for none) into a new map, sets "uuid" to a
  // new UUID and, given a session token, "session_token" unless present.
  static std::shared_ptr<BKCommand> commandWithServerOperation(
      std::string serverOperation, const BKValue& params,
      const std::optional<std::string>& sessionToken);
  BKCommand(std::string serverOperation, const BKValue& params,
            const std::optional<std::string>& sessionToken);
  virtual ~BKCommand() = default;

  // Rebuilds a command written by json(): its "operation", "params" (decoded
  // typed values) and "localId", with no session token. The stored "uuid"
  // is kept (a new one only when the text has none). Nothing when the text
  // is not JSON or has no string "operation".
  static std::shared_ptr<BKCommand> commandFromJSON(std::string_view text);

  // { "operation", "params", and "localId" when set } encoded (unsaved
  // objects and objects allowed) as compact JSON text.
  std::string json() const;

  // See above. Raises BKInvalidArgumentException "Couldn't create cache key
  // from %s" for a parameter value other than a map, list, string, number or
  // null.
  std::string cacheKey() const;

  // "<BKCommand: 0x...>{ operation=find params={...} }".
  std::string description() const;

  const std::string& serverOperation() const { return serverOperation_; }
  void setServerOperation(std::string operation) { serverOperation_ = std::move(operation); }
  // The parameter map, shared: changes through it change the command.
  const std::shared_ptr<BKMap>& params() const { return params_; }
  void setParams(std::shared_ptr<BKMap> params) { params_ = std::move(params); }
  // The local id of the object this command creates, while it has no
  // server id.
  const std::optional<std::string>& localId() const { return localId_; }
  void setLocalId(std::optional<std::string> localId) { localId_ = std::move(localId); }

  // --- Local ids (BKCommandLocalIds.cpp) ----------------------------------
  // Called with each unsaved object found; answers whether it changed it.
  using LocalIdBlock = std::function<bool(const std::shared_ptr<BKObject>& object)>;
  // Walks maps, lists and the objects of add, add-unique and remove
  // operations; true when the block changed anything.
  static bool forEachLocalIdIn(const BKValue& value, const LocalIdBlock& block);
  // The same over the "data" parameter (JSON text is decoded first); a
  // changed "data" is stored back as a map.
  void forEachLocalId(const LocalIdBlock& block);
  // Retain / release on disk the command's own local id and that of every
  // unsaved object in "data" (created when missing), for a command stored
  // to be sent later.
  void retainLocalIds();
  void releaseLocalIds();
  // Just before sending: every unsaved object in "data" takes its object id
  // (raising "Tried to save an object with a pointer to a new, unsaved
  // object." when it has none yet), then maybeChangeServerOperation.
  void resolveLocalIds();
  // When the object this command creates has been saved meanwhile: "data"
  // gains its "objectId" and "create" becomes "update". A "delete" of an
  // object never saved raises BKInternalInconsistencyException "Attempt to
  // delete non-existent object.".
  void maybeChangeServerOperation();

 protected:
  virtual const char* className() const { return "BKCommand"; }

 private:
  std::string serverOperation_;
  std::shared_ptr<BKMap> params_;
  std::optional<std::string> localId_;

  mutable std::mutex cacheKeyLock_;
  mutable std::optional<std::string> cacheKey_;  // guarded by cacheKeyLock_
};

}  // namespace humvolt
