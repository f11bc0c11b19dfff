#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

// An object's access list: which users (by object id), roles (by name, as
// "role:" + name) and the public ("*") may read and write it. Only granted
// permissions are stored; revoking the last one of an id removes the id.
//
// A mutable container value: objects hold it through std::shared_ptr and
// notice changes made in place. A list marked shared (the process-wide
// default) must not be changed in place; callers take createUnsharedCopy()
// first. Not thread-safe; its holder guards it (an object's lock). The
// class-level default list is guarded by its own lock.
class BKACL {
 public:
  // An empty list.
  static std::shared_ptr<BKACL> ACL();
  // Grants every permission named under every id of the JSON form (the
  // values are not read). Entries that are not maps are skipped.
  static std::shared_ptr<BKACL> ACLWithDictionary(const BKMap& dictionary);

  // By id. A nullopt id raises BKInvalidArgumentException "cannot
  // setReadAccess for nil userId" / "cannot getReadAccessForUserId nil" /
  // "cannot setWriteAccess for nil userId" / "cannot getWriteAccessForUserId nil".
  void setReadAccessForUserId(bool allowed, const std::optional<std::string>& userId);
  bool getReadAccessForUserId(const std::optional<std::string>& userId) const;
  void setWriteAccessForUserId(bool allowed, const std::optional<std::string>& userId);
  bool getWriteAccessForUserId(const std::optional<std::string>& userId) const;

  // The public, id "*".
  void setPublicReadAccess(bool allowed);
  bool getPublicReadAccess() const;
  void setPublicWriteAccess(bool allowed);
  bool getPublicWriteAccess() const;

  // Roles by name, id "role:" + name. A nullopt name raises
  // BKInvalidArgumentException "cannot set read access for nil role name" /
  // "cannot get read access for nil role name" / "cannot set write access
  // for nil role name" / "cannot get write access for nil role name".
  void setReadAccessForRoleWithName(bool allowed, const std::optional<std::string>& name);
  bool getReadAccessForRoleWithName(const std::optional<std::string>& name) const;
  void setWriteAccessForRoleWithName(bool allowed, const std::optional<std::string>& name);
  bool getWriteAccessForRoleWithName(const std::optional<std::string>& name) const;

  bool isShared() const { return shared_; }
  void setShared(bool shared) { shared_ = shared; }
  // A new, unshared list with the same access map.
  std::shared_ptr<BKACL> createUnsharedCopy() const;

  // The JSON form: a new map id -> (permission -> true), ids in ascending
  // order. No "__type".
  BKValue encodeIntoDictionary() const;

  // The process-wide default list that new objects take: stored as an
  // unshared copy of `acl` marked shared (nullptr clears it). The flag asks
  // for read and write access for the current user to be added; this client
  // has no user accounts, so there is never a current user to add and
  // defaultACL() returns the stored default itself.
  static void setDefaultACL(const std::shared_ptr<BKACL>& acl, bool withAccessForCurrentUser);
  static std::shared_ptr<BKACL> defaultACL();

 private:
  void setAccess(const std::string& permission, bool allowed, const std::string& id);
  bool getAccess(const std::string& permission, const std::string& id) const;

  std::map<std::string, std::set<std::string>> permissionsById_;
  bool shared_ = false;
};

}  // namespace humvolt
