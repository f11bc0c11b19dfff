/*
 * Wraps one SQLite database handle. Opening it registers two SQL functions: bk_regex, a match on
 * RE2, and bk_sphere_distance, a haversine distance. prepare keeps compiled statements in a cache
 * keyed by their SQL text, so a repeated query skips compilation. Callers go prepare, then step
 * until it returns false, then reset the statement; run does all three for statements whose rows
 * are not needed. Failures come out as std::runtime_error carrying SQLite's message.
 */
#include "server/SqliteConnection.hpp"

#include <re2/re2.h>

#include <cmath>
#include <stdexcept>

namespace humvolt::bkserver {
namespace {

// bk_regex(value, pattern, options): 1 when the text value matches the
// pattern anywhere, 0 otherwise (also for values that are not text). The
// compiled expression is kept with the statement for its later rows.
void RegexFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  // Numbers, NULL and blobs return 0 at once, without compiling the pattern.
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_int(context, 0);
    return;
  }
  // Aux data slot 1 belongs to the pattern argument. SQLite keeps it only while that argument is
  // constant for the statement, so a pattern that varies per row is compiled again for each row.
  auto* compiled = static_cast<re2::RE2*>(sqlite3_get_auxdata(context, 1));
  if (!compiled) {
    const char* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    const char* options = reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
    std::string flags = options ? options : "";
    // Options become an inline flag group: pattern a.c with options i becomes (?i)a.c, and empty
    // options add nothing.
    std::string full =
        (flags.empty() ? std::string() : "(?" + flags + ")") + (pattern ? pattern : "");
    re2::RE2::Options reOptions;
    reOptions.set_log_errors(false);
    // RE2 logging is off; a bad pattern is reported only through the SQL error below.
    compiled = new re2::RE2(full, reOptions);
    if (!compiled->ok()) {
      delete compiled;
      // The message contains "regular expression", which SqliteStore::find looks for to turn the
      // failure into an invalid-query error.
      sqlite3_result_error(context, "invalid regular expression", -1);
      return;
    }
    // From here SQLite owns the object and may delete it at once, so the pointer is read back
    // rather than reused.
    sqlite3_set_auxdata(context, 1, compiled, [](void* p) { delete static_cast<re2::RE2*>(p); });
    compiled = static_cast<re2::RE2*>(sqlite3_get_auxdata(context, 1));
    if (!compiled) {
      sqlite3_result_error(context, "regular expression lost", -1);
      return;
    }
  }
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  int length = sqlite3_value_bytes(argv[0]);
  // PartialMatch finds the pattern anywhere in the text; passing the byte length keeps text with
  // embedded NULs whole.
  sqlite3_result_int(context, re2::RE2::PartialMatch(re2::StringPiece(text, length), *compiled));
}

// bk_sphere_distance(lat1, lon1, lat2, lon2) in degrees → radians along the
// great circle; NULL when an argument is not a number.
void SphereDistanceFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  double v[4];
  for (int i = 0; i < 4; ++i) {
    int type = sqlite3_value_type(argv[i]);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
      sqlite3_result_null(context);
      return;
    }
    v[i] = sqlite3_value_double(argv[i]) * M_PI / 180.0;
  }
  // Haversine: a is the squared half-chord. For points (0,0) and (0,90), dLat is 0 and dLon is
  // sin(-π/4), so a is 0.5 and the result is 2·asin(√0.5) = π/2.
  double dLat = std::sin((v[0] - v[2]) / 2);
  double dLon = std::sin((v[1] - v[3]) / 2);
  double a = dLat * dLat + std::cos(v[0]) * std::cos(v[2]) * dLon * dLon;
  // min(1.0, a) keeps rounding from pushing the square root above 1, where asin gives NaN.
  sqlite3_result_double(context, 2 * std::asin(std::sqrt(std::min(1.0, a))));
}

}  // namespace

SqliteConnection::SqliteConnection(const std::string& path) {
  // NOMUTEX drops SQLite's own per-connection locking, which is why only one thread at a time may
  // use the connection.
  int rc =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // Opening can fail with db_ already set; its message is taken before the close. A null db_
    // means memory ran out.
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path + ": " + message);
  }
  // A locked database is retried for up to 10 seconds before SQLITE_BUSY is returned.
  sqlite3_busy_timeout(db_, 10000);
  sqlite3_create_function(db_, "bk_regex", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          RegexFunction, nullptr, nullptr);
  sqlite3_create_function(db_, "bk_sphere_distance", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          SphereDistanceFunction, nullptr, nullptr);
}

SqliteConnection::~SqliteConnection() {
  // Every cached statement is finalized first; otherwise sqlite3_close returns SQLITE_BUSY and
  // leaves the handle open.
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

void SqliteConnection::exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("SQLite: " + message);
  }
}

sqlite3_stmt* SqliteConnection::prepare(const std::string& sql,
                                        const std::vector<SqlParam>& params) {
  sqlite3_stmt* statement = nullptr;
  // A cached statement may still hold the position and bindings of its last use, so both are
  // cleared before the new bindings.
  auto cached = statements_.find(sql);
  if (cached != statements_.end()) {
    statement = cached->second;
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  } else {
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) !=
        SQLITE_OK) {
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_));
    }
    // Find statements vary without bound; keep the cache small.
    if (statements_.size() > 256) {
      // Past 256 entries the whole cache is finalized at once. Any statement pointer a caller
      // still holds from this connection is then no longer usable, so each statement must be
      // finished before the next prepare.
      for (auto& [text, old] : statements_) sqlite3_finalize(old);
      statements_.clear();
    }
    statements_[sql] = statement;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers its parameters from 1.
    int index = static_cast<int>(i) + 1;
    const SqlParam& p = params[i];
    if (std::holds_alternative<std::int64_t>(p)) {
      sqlite3_bind_int64(statement, index, std::get<std::int64_t>(p));
    } else if (std::holds_alternative<double>(p)) {
      sqlite3_bind_double(statement, index, std::get<double>(p));
    } else if (std::holds_alternative<std::string>(p)) {
      const std::string& text = std::get<std::string>(p);
      // SQLITE_TRANSIENT makes SQLite copy the text, so params need not outlive the statement.
      sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(statement, index);
    }
  }
  return statement;
}

bool SqliteConnection::step(sqlite3_stmt* statement) {
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is read before the reset, which leaves the statement ready to use again.
  std::string message = sqlite3_errmsg(db_);
  sqlite3_reset(statement);
  throw std::runtime_error("SQLite: " + message);
}

void SqliteConnection::run(const std::string& sql, const std::vector<SqlParam>& params) {
  sqlite3_stmt* statement = prepare(sql, params);
  while (step(statement)) {
  }
  // The reset ends the statement's read or write while it waits in the cache.
  sqlite3_reset(statement);
}

std::string SqliteConnection::ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  // A NULL column gives an empty string; the byte count keeps embedded NULs.
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

}  // namespace humvolt::bkserver
