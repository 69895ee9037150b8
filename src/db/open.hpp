#pragma once
// Opening the database at start: the instance lock on the data directory (SQLite only), the
// choice of database from DATABASE_URL, the legacy table renames and the migrations.
// Called once from the start-up sequence, before any other thread exists.
#include <memory>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "db/migrate.hpp"
#include "db/migrations/migrations.hpp"

namespace wl::db {

// Takes the exclusive lock on `dataDir` (file .instance.lock) and holds it until the process
// ends, however it ends. Throws std::runtime_error with the refusal text when another process
// holds it; it never waits. A process must take it at most once per directory.
void AcquireInstanceLock(const std::string& dataDir);

// Which database DATABASE_URL names, and the file path or connection URL to use.
struct DatabaseTarget {
  Dialect dialect;
  std::string target;
  // SQLite only: the directory to create first ("" for none) and whether it is the data
  // directory (which picks the error text).
  std::string dirToCreate;
  bool isDataDir = false;
};
DatabaseTarget chooseDatabase(const std::string& databaseURL, const std::string& dataDir);

// Connects, renames the legacy tables, runs `versions`, prepares the indexes and starts the
// change feed (one that cannot start is logged: then nothing is kept between requests).
// Throws std::runtime_error with the wrapped texts ("failed to connect database: …",
// "database migration failed: …"); the migration failure nests its cause
// (std::throw_with_nested).
std::unique_ptr<Database> Open(const std::string& databaseURL, const std::string& dataDir,
                               const std::vector<Version>& versions = migrations::programList());

// Open with the program's migrations; on failure logs the error text and exits with 1.
std::unique_ptr<Database> Init(const std::string& databaseURL, const std::string& dataDir);

// Creates `path` and its parents with mode 0755 (existing directories are fine). Throws
// std::runtime_error "mkdir <path>: <reason>".
void mkdirAll(const std::string& path);

}  // namespace wl::db
