#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace humvolt::bkserver {

// A value bound to a statement's "?" placeholder.
using SqlParam = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// One SQLite connection with a cache of prepared statements and the
// server's SQL functions (bk_regex on RE2, bk_sphere_distance). Used by one
// thread at a time; the owner serialises access.
class SqliteConnection {
 public:
  // Opens (creating) the database file; throws std::runtime_error.
  explicit SqliteConnection(const std::string& path);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs statements that take no parameters; throws on failure.
  void exec(const std::string& sql);

  // A prepared statement from the cache, reset and bound to `params`.
  sqlite3_stmt* prepare(const std::string& sql, const std::vector<SqlParam>& params = {});
  // Steps once: true on a row, false when done; throws on an error.
  bool step(sqlite3_stmt* statement);
  // Runs a statement to its end.
  void run(const std::string& sql, const std::vector<SqlParam>& params = {});

  static std::string ColumnText(sqlite3_stmt* statement, int column);
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace humvolt::bkserver
