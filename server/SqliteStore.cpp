/*
 * Stores objects in SQLite in WAL mode, with one table per class plus shared tables for class
 * names, applied write ids, relations and events. It uses one writer connection and a pool of
 * reader connections. Writes queue in write and are committed in batches by whichever caller finds
 * the writer free. Each write runs inside its own savepoint of one transaction, so a failing write
 * is undone alone while the rest commit together. A write whose uuid was applied before returns
 * its stored reply instead of running again. Class names and created indexes are cached under
 * classesLock_, and reads check that cache before touching a table.
 */
#include "server/SqliteStore.hpp"

#include <chrono>
#include <map>

#include "server/ServerError.hpp"
#include "server/SqliteQueryTranslator.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

// relations' primary key makes each owner, key and target link unique; events gets one row per
// recorded event, which stats groups and counts.
constexpr char kSchema[] = R"(
CREATE TABLE IF NOT EXISTS classes(name TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS applied(uuid TEXT PRIMARY KEY, reply TEXT NOT NULL, at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS relations(owner_class TEXT NOT NULL, owner_id TEXT NOT NULL,
  key TEXT NOT NULL, target_class TEXT NOT NULL, target_id TEXT NOT NULL,
  PRIMARY KEY(owner_class, owner_id, key, target_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY, operation TEXT NOT NULL,
  name TEXT NOT NULL, at TEXT NOT NULL, params TEXT NOT NULL);
)";

// Replies of applied writes are kept this long for resent commands.
constexpr std::int64_t kAppliedRetentionSeconds = 30 * 24 * 3600;

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Columns 0 to 3 must be id, created_at, updated_at and data; data that fails to parse becomes an
// empty map.
StoredObject ReadObject(const std::string& className, sqlite3_stmt* s) {
  StoredObject object;
  object.className = className;
  object.objectId = SqliteConnection::ColumnText(s, 0);
  object.createdAt = SqliteConnection::ColumnText(s, 1);
  object.updatedAt = SqliteConnection::ColumnText(s, 2);
  object.data = json::parse(SqliteConnection::ColumnText(s, 3), nullptr, false);
  if (object.data.is_discarded()) object.data = json::object();
  return object;
}

}  // namespace

// The write context of one transaction on the writer connection.
class SqliteStore::Writer : public WriteContext {
 public:
  Writer(SqliteStore& store, SqliteConnection& db) : store_(store), db_(db) {}

  std::optional<StoredObject> get(const std::string& className,
                                  const std::string& objectId) override {
    // A class without a table has no objects; the check comes first because a SELECT on a missing
    // table would fail.
    if (!store_.classExists(className)) return std::nullopt;
    sqlite3_stmt* s = db_.prepare("SELECT id, created_at, updated_at, data FROM " +
                                      SqliteQueryTranslator::TableName(className) + " WHERE id=?",
                                  {objectId});
    std::optional<StoredObject> out;
    if (db_.step(s)) out = ReadObject(className, s);
    sqlite3_reset(s);
    return out;
  }
  void insert(const StoredObject& o) override {
    // The first insert of a class creates its table inside the current transaction.
    store_.ensureClassTable(o.className);
    db_.run("INSERT INTO " + SqliteQueryTranslator::TableName(o.className) +
                "(id, created_at, updated_at, data) VALUES(?,?,?,?)",
            {o.objectId, o.createdAt, o.updatedAt, o.data.dump()});
  }
  void replace(const StoredObject& o) override {
    // Only updated_at and data change; id and created_at stay.
    db_.run("UPDATE " + SqliteQueryTranslator::TableName(o.className) +
                " SET updated_at=?, data=? WHERE id=?",
            {o.updatedAt, o.data.dump(), o.objectId});
  }
  bool remove(const std::string& className, const std::string& objectId) override {
    if (!store_.classExists(className)) return false;
    db_.run("DELETE FROM " + SqliteQueryTranslator::TableName(className) + " WHERE id=?",
            {objectId});
    // sqlite3_changes is read right after the DELETE, before the relations delete changes it.
    bool removed = sqlite3_changes(db_.handle()) > 0;
    // The object's own outgoing relations are removed with it.
    db_.run("DELETE FROM relations WHERE owner_class=? AND owner_id=?", {className, objectId});
    return removed;
  }
  void relate(const std::string& className, const std::string& objectId, const std::string& key,
              const std::string& targetClass, const std::string& targetId, bool add) override {
    if (add) {
      // OR IGNORE makes adding the same link twice do nothing, through the relations primary key.
      db_.run("INSERT OR IGNORE INTO relations VALUES(?,?,?,?,?)",
              {className, objectId, key, targetClass, targetId});
    } else {
      db_.run("DELETE FROM relations WHERE owner_class=? AND owner_id=? AND key=? AND target_id=?",
              {className, objectId, key, targetId});
    }
  }
  void recordEvent(const std::string& operation, const std::string& name, const std::string& at,
                   const json& params) override {
    db_.run("INSERT INTO events(operation, name, at, params) VALUES(?,?,?,?)",
            {operation, name, at, params.dump()});
  }

 private:
  SqliteStore& store_;
  SqliteConnection& db_;
};

// A reader connection borrowed from the pool for one call.
class SqliteStore::ReaderLease {
 public:
  // Takes the most recently returned connection, or opens a new one when the pool is empty. The
  // pool thus grows to the largest number of readers in use at once.
  explicit ReaderLease(SqliteStore& store) : store_(store) {
    {
      std::lock_guard<std::mutex> hold(store_.poolLock_);
      if (!store_.readers_.empty()) {
        connection_ = std::move(store_.readers_.back());
        store_.readers_.pop_back();
      }
    }
    // The connection is opened outside poolLock_, so other leases are not held up while the file
    // opens.
    if (!connection_) connection_ = store_.openConnection();
  }
  ~ReaderLease() {
    std::lock_guard<std::mutex> hold(store_.poolLock_);
    // Every lease returns its connection to the pool, including one it opened fresh.
    store_.readers_.push_back(std::move(connection_));
  }
  SqliteConnection* operator->() { return connection_.get(); }
  SqliteConnection& operator*() { return *connection_; }

 private:
  SqliteStore& store_;
  std::unique_ptr<SqliteConnection> connection_;
};

SqliteStore::SqliteStore(const std::string& path) : SqliteStore(path, Options()) {}

SqliteStore::SqliteStore(const std::string& path, Options options)
    : path_(path), options_(std::move(options)) {
  if (options_.synchronous != "FULL" && options_.synchronous != "NORMAL") {
    throw std::runtime_error("synchronous must be FULL or NORMAL");
  }
  // The writer is opened first and sets WAL, which SQLite records in the database file. Readers
  // opened later use it too and can read while the writer writes.
  writer_ = openConnection();
  writer_->exec("PRAGMA journal_mode=WAL");
  writer_->exec(kSchema);
  // Replies older than kAppliedRetentionSeconds are dropped at start-up.
  writer_->run("DELETE FROM applied WHERE at<?", {NowSeconds() - kAppliedRetentionSeconds});
  sqlite3_stmt* s = writer_->prepare("SELECT name FROM classes");
  while (writer_->step(s)) classes_.insert(SqliteConnection::ColumnText(s, 0));
  sqlite3_reset(s);
  // Rebuilds the index list from index names: i_Game__score becomes Game.score. The escape makes
  // the underscore after i literal.
  s = writer_->prepare(
      "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'i\\_%' ESCAPE '\\'");
  while (writer_->step(s)) {
    // "i_<Class>__<key>"
    std::string name = SqliteConnection::ColumnText(s, 0).substr(2);
    size_t split = name.find("__");
    if (split != std::string::npos)
      indexes_.insert(name.substr(0, split) + "." + name.substr(split + 2));
  }
  sqlite3_reset(s);
}

SqliteStore::~SqliteStore() = default;

std::unique_ptr<SqliteConnection> SqliteStore::openConnection() {
  auto connection = std::make_unique<SqliteConnection>(path_);
  // synchronous is set per connection, so each new connection applies it.
  connection->exec("PRAGMA synchronous=" + options_.synchronous);
  return connection;
}

bool SqliteStore::classExists(const std::string& className) {
  std::lock_guard<std::mutex> hold(classesLock_);
  return classes_.count(className) > 0;
}

void SqliteStore::ensureClassTable(const std::string& className) {
  // Called from a write on the writer connection, so the CREATE and the classes row join the open
  // transaction.
  if (classExists(className)) return;
  writer_->exec("CREATE TABLE IF NOT EXISTS " + SqliteQueryTranslator::TableName(className) +
                "(id TEXT PRIMARY KEY, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
                "data TEXT NOT NULL)");
  writer_->run("INSERT OR IGNORE INTO classes VALUES(?)", {className});
  // Made visible at once: the transaction that made it may still roll back,
  // which leaves an empty table behind, and a later CREATE IF NOT EXISTS is
  // harmless.
  std::lock_guard<std::mutex> hold(classesLock_);
  classes_.insert(className);
}

void SqliteStore::ensureIndexes(const Query& query) {
  if (!classExists(query.className)) return;
  std::vector<std::string> missing;
  {
    std::lock_guard<std::mutex> hold(classesLock_);
    size_t existing = 0;
    std::string prefix = query.className + ".";
    // Counts the class's existing indexes so the cap covers old and new: with a cap of 5 and 4
    // existing, at most one is added.
    for (const std::string& name : indexes_) existing += name.rfind(prefix, 0) == 0;
    for (const std::string& key : SqliteQueryTranslator::IndexableKeys(query)) {
      if (indexes_.count(prefix + key)) continue;
      if (existing + missing.size() >= options_.maxIndexesPerClass) break;
      missing.push_back(key);
    }
  }
  if (missing.empty()) return;
  // Creating indexes waits for writeLock_, so no batch is open and each CREATE INDEX commits on
  // its own.
  std::lock_guard<std::mutex> hold(writeLock_);
  for (const std::string& key : missing) {
    writer_->exec("CREATE INDEX IF NOT EXISTS \"i_" + query.className + "__" + key + "\" ON " +
                  SqliteQueryTranslator::TableName(query.className) + "(" +
                  SqliteQueryTranslator::IndexExpression(key) + ")");
    std::lock_guard<std::mutex> holdClasses(classesLock_);
    indexes_.insert(query.className + "." + key);
  }
}

struct SqliteStore::PendingWrite {
  // The references point into the caller's frame, which stays alive because write waits until done
  // is set.
  const std::string& uuid;
  const std::function<json(WriteContext&)>& work;
  json reply;
  std::exception_ptr error;
  bool done = false;  // guarded by queueLock_
};

json SqliteStore::write(const std::string& uuid, const std::function<json(WriteContext&)>& work) {
  PendingWrite mine{uuid, work, json(), nullptr};
  std::unique_lock<std::mutex> hold(queueLock_);
  // Each caller enqueues itself; whichever finds no commit in progress becomes the committer for
  // what has queued.
  queue_.push_back(&mine);
  while (!mine.done) {
    if (committing_) {
      // Another thread is committing; after its batch ends, look again, since that batch may have
      // taken this write.
      batchDone_.wait(hold);
      continue;
    }
    // The writer is free: commit what has queued up, this write included
    // unless an earlier batch took it.
    committing_ = true;
    // At most kMaxBatch writes go into one transaction; the rest stay queued for the next
    // committer, which may be this same caller looping.
    size_t taken = std::min(queue_.size(), kMaxBatch);
    std::vector<PendingWrite*> batch(queue_.begin(), queue_.begin() + taken);
    queue_.erase(queue_.begin(), queue_.begin() + taken);
    // queueLock_ is released during the commit so new writes can queue behind it.
    hold.unlock();
    try {
      std::lock_guard<std::mutex> holdWriter(writeLock_);
      commitBatch(batch);
    } catch (...) {
      // Never leaves committing_ set: the writes of the batch fail instead.
      for (PendingWrite* write : batch) {
        // A write that already has its own error keeps it.
        if (!write->error) write->error = std::current_exception();
      }
    }
    hold.lock();
    // done is set under queueLock_, which each waiting owner checks after waking.
    for (PendingWrite* write : batch) write->done = true;
    committing_ = false;
    batchDone_.notify_all();
  }
  hold.unlock();
  if (mine.error) std::rethrow_exception(mine.error);
  return std::move(mine.reply);
}

json SqliteStore::applyOne(const PendingWrite& write) {
  if (!write.uuid.empty()) {
    // A uuid already applied returns its stored reply without running work again.
    sqlite3_stmt* s = writer_->prepare("SELECT reply FROM applied WHERE uuid=?", {write.uuid});
    if (writer_->step(s)) {
      json reply = json::parse(SqliteConnection::ColumnText(s, 0), nullptr, false);
      sqlite3_reset(s);
      return reply;
    }
    sqlite3_reset(s);
  }
  Writer context(*this, *writer_);
  json reply = write.work(context);
  if (!write.uuid.empty()) {
    // The reply is stored in the same savepoint as the write, so both commit or roll back
    // together.
    writer_->run("INSERT INTO applied(uuid, reply, at) VALUES(?,?,?)",
                 {write.uuid, reply.dump(), NowSeconds()});
  }
  return reply;
}

void SqliteStore::commitBatch(const std::vector<PendingWrite*>& batch) {
  // Gives each of the first end writes this error, unless it already has one.
  auto failAll = [&](size_t end, const std::exception_ptr& error) {
    for (size_t i = 0; i < end; ++i) {
      if (!batch[i]->error) batch[i]->error = error;
    }
  };
  try {
    // IMMEDIATE takes the write lock at once, so a busy database is met here, before any write of
    // the batch has run.
    writer_->run("BEGIN IMMEDIATE");
  } catch (...) {
    failAll(batch.size(), std::current_exception());
    return;
  }
  for (size_t i = 0; i < batch.size(); ++i) {
    try {
      // One savepoint per write lets a failing write roll back alone.
      writer_->run("SAVEPOINT one_write");
      batch[i]->reply = applyOne(*batch[i]);
      writer_->run("RELEASE one_write");
    } catch (...) {
      batch[i]->error = std::current_exception();
      if (sqlite3_get_autocommit(writer_->handle())) {
        // SQLite rolled the whole transaction back (a full disk, an I/O
        // error): the writes before this one are lost with it.
        failAll(i, batch[i]->error);
        // Class tables made earlier in the lost transaction are gone, so the cache is rebuilt from
        // the classes table.
        reloadClasses();
        try {
          // A new transaction is opened for the writes after i.
          writer_->run("BEGIN IMMEDIATE");
        } catch (...) {
          failAll(batch.size(), std::current_exception());
          return;
        }
        continue;
      }
      // Failures of the rollback itself are not checked.
      sqlite3_exec(writer_->handle(), "ROLLBACK TO one_write; RELEASE one_write", nullptr, nullptr,
                   nullptr);
      // A class table made by the rolled-back write is gone again.
      reloadClasses();
    }
  }
  try {
    writer_->run("COMMIT");
  } catch (...) {
    // A failed COMMIT fails the whole batch, including writes that already hold replies.
    sqlite3_exec(writer_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    failAll(batch.size(), std::current_exception());
    reloadClasses();
  }
}

// Reads class names on the writer connection, so after a rollback it sees the classes table as it
// now stands.
void SqliteStore::reloadClasses() {
  std::set<std::string> classes;
  try {
    sqlite3_stmt* s = writer_->prepare("SELECT name FROM classes");
    while (writer_->step(s)) classes.insert(SqliteConnection::ColumnText(s, 0));
    sqlite3_reset(s);
  } catch (const std::exception&) {
    return;  // keep what is known; a missing table is made again on demand
  }
  std::lock_guard<std::mutex> holdClasses(classesLock_);
  classes_ = std::move(classes);
}

std::optional<StoredObject> SqliteStore::get(const std::string& className,
                                             const std::string& objectId) {
  std::vector<StoredObject> found = getMany(className, {objectId});
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::vector<StoredObject> SqliteStore::getMany(const std::string& className,
                                               const std::vector<std::string>& objectIds) {
  std::vector<StoredObject> out;
  if (objectIds.empty() || !classExists(className)) return out;
  ReaderLease db(*this);
  // In slices, to stay under SQLite's limit on parameters.
  for (size_t start = 0; start < objectIds.size(); start += 500) {
    // Slices of 500 ids: 1200 ids take three statements with 500, 500 and 200 placeholders.
    size_t end = std::min(objectIds.size(), start + 500);
    std::string sql = "SELECT id, created_at, updated_at, data FROM " +
                      SqliteQueryTranslator::TableName(className) + " WHERE id IN (";
    std::vector<SqlParam> params;
    for (size_t i = start; i < end; ++i) {
      sql += i == start ? "?" : ",?";
      params.push_back(objectIds[i]);
    }
    // Each slice size is its own SQL text and so its own cache entry.
    sqlite3_stmt* s = db->prepare(sql + ")", params);
    while (db->step(s)) out.push_back(ReadObject(className, s));
    sqlite3_reset(s);
  }
  return out;
}

FindResult SqliteStore::find(const Query& query) {
  FindResult result;
  if (!classExists(query.className)) {
    // A missing class gives no objects and, when a count was asked for, a count of 0.
    if (query.count) result.count = 0;
    return result;
  }
  // Indexes are made before the query runs, so SQLite can use them for it.
  ensureIndexes(query);
  SqliteQueryTranslator translator([this](const std::string& name) { return classExists(name); });
  ReaderLease db(*this);
  try {
    // A limit of 0 skips the select, leaving only the count.
    if (query.limit > 0) {
      SqliteQueryTranslator::Statement statement = translator.select(query);
      sqlite3_stmt* s = db->prepare(statement.sql, statement.params);
      while (db->step(s)) {
        StoredObject object;
        object.className = query.className;
        object.objectId = SqliteConnection::ColumnText(s, 0);
        object.createdAt = SqliteConnection::ColumnText(s, 1);
        object.updatedAt = SqliteConnection::ColumnText(s, 2);
        // Data is passed on as the stored text, without parsing.
        object.dataJSON = SqliteConnection::ColumnText(s, 3);
        result.objects.push_back(std::move(object));
      }
      sqlite3_reset(s);
    }
    if (query.count) {
      SqliteQueryTranslator::Statement statement = translator.count(query);
      sqlite3_stmt* s = db->prepare(statement.sql, statement.params);
      if (db->step(s)) result.count = sqlite3_column_int64(s, 0);
      sqlite3_reset(s);
    }
  } catch (const std::runtime_error& e) {
    // A pattern RE2 refuses surfaces from SQLite's bk_regex.
    if (std::string(e.what()).find("regular expression") != std::string::npos) {
      throw CommandError(kInvalidQuery, "invalid regular expression");
    }
    throw;
  }
  return result;
}

std::vector<std::string> SqliteStore::explain(const Query& query) {
  std::vector<std::string> lines;
  if (!classExists(query.className)) return lines;
  ensureIndexes(query);
  SqliteQueryTranslator translator([this](const std::string& name) { return classExists(name); });
  SqliteQueryTranslator::Statement statement = translator.select(query);
  ReaderLease db(*this);
  // Column 3 of EXPLAIN QUERY PLAN holds the text describing each step.
  sqlite3_stmt* s = db->prepare("EXPLAIN QUERY PLAN " + statement.sql, statement.params);
  while (db->step(s)) lines.push_back(SqliteConnection::ColumnText(s, 3));
  sqlite3_reset(s);
  return lines;
}

StoreStats SqliteStore::stats() {
  StoreStats stats;
  std::set<std::string> classes;
  {
    std::lock_guard<std::mutex> hold(classesLock_);
    // The class set is copied so classesLock_ is not held during the counts.
    classes = classes_;
  }
  ReaderLease db(*this);
  for (const std::string& name : classes) {
    sqlite3_stmt* s = db->prepare("SELECT count(*) FROM " + SqliteQueryTranslator::TableName(name));
    if (db->step(s)) stats.objectsPerClass[name] = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
  }
  sqlite3_stmt* s =
      db->prepare("SELECT operation, name, count(*) FROM events GROUP BY operation, name");
  while (db->step(s)) {
    std::string operation = SqliteConnection::ColumnText(s, 0);
    std::string name = SqliteConnection::ColumnText(s, 1);
    // Events with a name are keyed operation:name, those without by the operation alone.
    stats.events[name.empty() ? operation : operation + ":" + name] = sqlite3_column_int64(s, 2);
  }
  sqlite3_reset(s);
  return stats;
}

}  // namespace humvolt::bkserver
