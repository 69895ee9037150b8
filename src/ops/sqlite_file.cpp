/*
 * Opens an existing SQLite file and runs statements on it, turning SQLite's error codes into
 * failure results. localData decides from the server's configuration whether there is such a file
 * at all, and callers pass the path it yields to SqliteFile::open. Each query prepares, binds,
 * steps and finalizes its own statement, so only the connection lasts between calls.
 */
#include "ops/sqlite_file.hpp"

#include <sqlite3.h>

#include "db/open.hpp"

namespace wl::ops {

Result<SqliteFile> SqliteFile::open(const std::string& path, bool writable) {
  sqlite3* db = nullptr;
  // Neither mode includes SQLITE_OPEN_CREATE, so a missing file is an error and not a new empty
  // database. NOMUTEX drops SQLite's own locking of the connection, so two threads must not use it
  // at once.
  const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it holds the message and must
    // still be closed, in that order.
    std::string cause = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return failure("cannot open the database " + path + ": " + cause);
  }
  sqlite3_busy_timeout(db, 5000);
  return SqliteFile(db);
}

SqliteFile::~SqliteFile() {
  if (db_) sqlite3_close(db_);
}

Result<void> SqliteFile::query(const std::string& sql, const std::vector<std::string>& args,
                               const std::function<void(const std::vector<std::string>&)>& row) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    return failure(sqlite3_errmsg(db_));
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    // SQLite numbers parameters from 1, so args[0] goes to ?1. SQLITE_TRANSIENT makes SQLite take
    // its own copy of the text.
    sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].c_str(), static_cast<int>(args[i].size()),
                      SQLITE_TRANSIENT);
  }
  int rc;
  std::vector<std::string> cols;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    // Without a callback the rows are dropped, but stepping goes on so that the statement runs to
    // its end.
    if (!row) continue;
    cols.clear();
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const auto* text = sqlite3_column_text(st, c);
      cols.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    row(cols);
  }
  // The message is copied before finalize, since SQLite may overwrite its text on later calls.
  std::string message = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_finalize(st);
  if (!message.empty()) return failure(message);
  return {};
}

Result<LocalData> localData(const std::string& databaseURL, const std::string& dataDir, bool s3Media,
                            const std::string& command) {
  const db::DatabaseTarget target = db::chooseDatabase(databaseURL, dataDir);
  if (target.dialect == db::Dialect::Postgres) {
    return invalid("wandeloom " + command +
                   ": this server keeps its data in PostgreSQL; back it up with pg_dump (and restore "
                   "with pg_restore), as the README's Backups section shows");
  }
  if (s3Media) {
    return invalid("wandeloom " + command +
                   ": this server keeps its media in an S3 bucket; turn on the bucket's versioning "
                   "to keep earlier copies, as the README's Backups section shows");
  }
  return LocalData{target.target, dataDir.empty() ? "./data" : dataDir};
}

}  // namespace wl::ops
