#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "server/ObjectStore.hpp"
#include "server/SqliteConnection.hpp"

namespace humvolt::bkserver {

// The ObjectStore on one SQLite file in WAL mode: one table per class
// ("o_<Class>"), the relation members, the analytics events and the
// replies of applied writes by uuid. Writes go through one connection, one
// at a time; reads take a connection of their own from a pool, so they run
// beside the writer. Indexes on a key are made the first time a find
// constrains it.
//
// Group commit: writes that arrive while a commit is on its way are queued,
// and the next caller to find the writer free commits all of them in one
// transaction, each in a savepoint of its own, so one sync covers them all.
// A write still answers only once its transaction is committed, and a
// write that fails rolls back only its own savepoint.
class SqliteStore : public ObjectStore {
 public:
  struct Options {
    // "FULL" (a reply means the change is on disk) or "NORMAL".
    std::string synchronous = "FULL";
    size_t maxIndexesPerClass = 16;
  };

  // Opens or creates the database; throws std::runtime_error.
  explicit SqliteStore(const std::string& path);
  SqliteStore(const std::string& path, Options options);
  ~SqliteStore() override;

  nlohmann::json write(const std::string& uuid,
                       const std::function<nlohmann::json(WriteContext&)>& work) override;
  std::optional<StoredObject> get(const std::string& className,
                                  const std::string& objectId) override;
  std::vector<StoredObject> getMany(const std::string& className,
                                    const std::vector<std::string>& objectIds) override;
  FindResult find(const Query& query) override;
  StoreStats stats() override;

  // The query plan SQLite chose for a find, one line per step (for tests).
  std::vector<std::string> explain(const Query& query);

 private:
  class Writer;
  class ReaderLease;

  std::unique_ptr<SqliteConnection> openConnection();
  bool classExists(const std::string& className);
  void ensureClassTable(const std::string& className);  // writeLock_ held
  void ensureIndexes(const Query& query);

  const std::string path_;
  const Options options_;

  struct PendingWrite;
  // Applies `batch` in one transaction on the writer; fills each reply or
  // error. writeLock_ held.
  void commitBatch(const std::vector<PendingWrite*>& batch);
  nlohmann::json applyOne(const PendingWrite& write);  // inside a transaction
  void reloadClasses();                                // after a rollback

  static constexpr size_t kMaxBatch = 64;

  std::mutex queueLock_;
  std::condition_variable batchDone_;
  std::vector<PendingWrite*> queue_;  // guarded by queueLock_
  bool committing_ = false;           // a caller is committing; guarded by queueLock_

  std::mutex writeLock_;
  std::unique_ptr<SqliteConnection> writer_;  // guarded by writeLock_

  std::mutex poolLock_;
  std::vector<std::unique_ptr<SqliteConnection>> readers_;  // guarded by poolLock_

  std::mutex classesLock_;
  std::set<std::string> classes_;  // guarded by classesLock_
  std::set<std::string> indexes_;  // "Class.key", guarded by classesLock_
};

}  // namespace humvolt::bkserver
