/*
 * Keeps an object's access list as a map from id to its set of granted permission names. Users,
 * roles and the public are the same kind of entry, told apart only by the id's form. Every public
 * setter and getter funnels into setAccess/getAccess, after checking that a user id or role name
 * is present. A process-wide default list sits beside the class under its own mutex; it is stored
 * as a shared-marked copy and handed out as is.
 */
#include "backend/BKACL.hpp"

#include <mutex>

#include "backend/internal/BKExceptions.hpp"

namespace humvolt {
namespace {

// The permission names and the public id that every entry of the map is keyed by.
constexpr char kRead[] = "read";
constexpr char kWrite[] = "write";
constexpr char kPublicId[] = "*";

// Returns a reference into `id`, so the result is only valid while the caller's optional lives; an
// absent id raises before any map access.
const std::string& RequireId(const std::optional<std::string>& id, const char* message) {
  if (!id) throw BKInvalidArgumentException(message);
  return *id;
}

// Builds the role's map key, e.g. name "admin" becomes "role:admin"; an absent name raises with
// `message` instead.
std::string RoleId(const std::optional<std::string>& name, const char* message) {
  return "role:" + RequireId(name, message);
}

// The default list and its flag sit under one mutex, so setDefaultACL replaces both together and a
// reader never sees a mix of old and new.
struct DefaultACLState {
  std::mutex lock;
  std::shared_ptr<BKACL> acl;             // guarded by lock
  bool withAccessForCurrentUser = false;  // guarded by lock
};

// Never destroyed: saves on the client's threads may read it while the
// process exits.
DefaultACLState& DefaultState() {
  // C++ runs this initialiser once, even when the first calls are concurrent.
  static DefaultACLState* state = new DefaultACLState();
  return *state;
}

}  // namespace

std::shared_ptr<BKACL> BKACL::ACL() { return std::make_shared<BKACL>(); }

// Only a permission's key counts: for {"*": {"read": true}} the value is never read and "read" is
// granted to "*"; ids whose value is not a map add nothing.
std::shared_ptr<BKACL> BKACL::ACLWithDictionary(const BKMap& dictionary) {
  auto acl = ACL();
  for (const auto& [id, permissions] : dictionary) {
    if (!permissions.isMap()) continue;
    for (const auto& [permission, ignored] : *permissions.map()) {
      acl->setAccess(permission, true, id);
    }
  }
  return acl;
}

// A grant creates the id's set on first use, and granting twice changes nothing. A revoke of an
// unknown id is a no-op, and emptying a set drops the id, so no id with an empty set is ever kept.
void BKACL::setAccess(const std::string& permission, bool allowed, const std::string& id) {
  if (allowed) {
    permissionsById_[id].insert(permission);
    return;
  }
  auto found = permissionsById_.find(id);
  if (found == permissionsById_.end()) return;
  found->second.erase(permission);
  if (found->second.empty()) permissionsById_.erase(found);
}

// Uses find rather than operator[], so a lookup on a const list never creates an entry; an unknown
// id reads as no access.
bool BKACL::getAccess(const std::string& permission, const std::string& id) const {
  auto found = permissionsById_.find(id);
  return found != permissionsById_.end() && found->second.count(permission) > 0;
}

void BKACL::setReadAccessForUserId(bool allowed, const std::optional<std::string>& userId) {
  setAccess(kRead, allowed, RequireId(userId, "cannot setReadAccess for nil userId"));
}

bool BKACL::getReadAccessForUserId(const std::optional<std::string>& userId) const {
  return getAccess(kRead, RequireId(userId, "cannot getReadAccessForUserId nil"));
}

void BKACL::setWriteAccessForUserId(bool allowed, const std::optional<std::string>& userId) {
  setAccess(kWrite, allowed, RequireId(userId, "cannot setWriteAccess for nil userId"));
}

bool BKACL::getWriteAccessForUserId(const std::optional<std::string>& userId) const {
  return getAccess(kWrite, RequireId(userId, "cannot getWriteAccessForUserId nil"));
}

void BKACL::setPublicReadAccess(bool allowed) { setAccess(kRead, allowed, kPublicId); }
bool BKACL::getPublicReadAccess() const { return getAccess(kRead, kPublicId); }
void BKACL::setPublicWriteAccess(bool allowed) { setAccess(kWrite, allowed, kPublicId); }
bool BKACL::getPublicWriteAccess() const { return getAccess(kWrite, kPublicId); }

void BKACL::setReadAccessForRoleWithName(bool allowed, const std::optional<std::string>& name) {
  setAccess(kRead, allowed, RoleId(name, "cannot set read access for nil role name"));
}

bool BKACL::getReadAccessForRoleWithName(const std::optional<std::string>& name) const {
  return getAccess(kRead, RoleId(name, "cannot get read access for nil role name"));
}

void BKACL::setWriteAccessForRoleWithName(bool allowed, const std::optional<std::string>& name) {
  setAccess(kWrite, allowed, RoleId(name, "cannot set write access for nil role name"));
}

bool BKACL::getWriteAccessForRoleWithName(const std::optional<std::string>& name) const {
  return getAccess(kWrite, RoleId(name, "cannot get write access for nil role name"));
}

// The copy starts from ACL(), so its shared flag is false whatever this list's flag is.
std::shared_ptr<BKACL> BKACL::createUnsharedCopy() const {
  auto copy = ACL();
  copy->permissionsById_ = permissionsById_;
  return copy;
}

// std::map and std::set iterate in ascending order and hold no duplicates, which keeps the JSON
// ordered and lets appendUnchecked add each id and permission without a duplicate check.
BKValue BKACL::encodeIntoDictionary() const {
  auto out = std::make_shared<BKMap>();
  out->reserve(permissionsById_.size());
  for (const auto& [id, permissions] : permissionsById_) {
    auto granted = std::make_shared<BKMap>();
    for (const std::string& permission : permissions) granted->appendUnchecked(permission, true);
    out->appendUnchecked(id, BKValue(std::move(granted)));
  }
  return BKValue(std::move(out));
}

// The copy is taken before the lock, so later changes the caller makes to `acl` never reach the
// stored default.
void BKACL::setDefaultACL(const std::shared_ptr<BKACL>& acl, bool withAccessForCurrentUser) {
  std::shared_ptr<BKACL> stored;
  if (acl) {
    stored = acl->createUnsharedCopy();
    stored->setShared(true);
  }
  DefaultACLState& state = DefaultState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.acl = std::move(stored);
  state.withAccessForCurrentUser = withAccessForCurrentUser;
}

// Hands out the stored list itself, marked shared, or null when none was set or it was cleared.
std::shared_ptr<BKACL> BKACL::defaultACL() {
  DefaultACLState& state = DefaultState();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.acl;
}

}  // namespace humvolt
