/*
 * Turns a database URL and a data directory into a connected, migrated database, and can claim the
 * directory for one process. Open chooses the target, creates its directory, connects, and then
 * renames old tables, migrates and prepares indexes under one migration lock; the change feed
 * starts after that lock is gone. Failing to connect, lock or migrate ends Open with an exception,
 * while a failed rename or change feed is only logged. The instance lock is a separate step that
 * Open does not take itself.
 */
#include "db/open.hpp"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/log.hpp"
#include "core/text.hpp"
#include "db/cluster.hpp"
#include "db/indexes.hpp"
#include "db/sql.hpp"

namespace wl::db {
namespace detail {
std::string sqliteConnectString(const std::string& path);  // database.cpp
}
namespace {

// substr stops at the end of a shorter text, so that case simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The text follows "mkdir <path>: ", so its first letter is made lower case: "Not a directory"
// becomes "not a directory". The cast is needed because tolower is undefined for negative char
// values.
std::string errnoText(int err) {
  std::string t = std::strerror(err);
  if (!t.empty()) t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
  return t;
}

// Lock connections live until the process ends; the OS drops the lock with the process.
std::mutex gLockMu;
// Held through a pointer that is never deleted, so no static destructor closes the sessions during
// exit.
std::vector<soci::session*>* gLocks = new std::vector<soci::session*>();

struct Legacy {
  const char* oldName;
  const char* newName;
};
constexpr Legacy kLegacyTables[] = {
    {"relay_identities", "server_identities"},
    {"relay_devices", "devices"},
    {"relay_pairing_tokens", "pairing_tokens"},
};

// Must run before the migrations, which use the new names. Each table has its own try block, so
// one failed rename does not keep the others from being tried.
void renameLegacyTables(Database& db) {
  for (const Legacy& l : kLegacyTables) {
    try {
      Session s(db);
      // A missing old table means there is nothing to rename; an existing new one would collide
      // with the rename.
      if (!tableExists(s, l.oldName) || tableExists(s, l.newName)) continue;
      // Both names are fixed above, never outside input.
      s.sql() << std::string("ALTER TABLE ") + l.oldName + " RENAME TO " + l.newName;
      log::info("table renamed", {{"old", l.oldName}, {"new", l.newName}});
    } catch (const std::exception& e) {
      log::error("table rename migration failed",
                 {{"old", l.oldName}, {"new", l.newName}, {"error", e.what()}});
    }
  }
}

// PostgreSQL: instances started together migrate one after another. The first to take the
// lock migrates; the others wait, then find the ledger complete and run nothing. A session
// lock on a pooled connection: it goes with the connection if the process dies meanwhile.
constexpr long long kMigrationLockKey = 0x776c6d67;  // "wlmg"

// Holds the lock from construction to destruction. On SQLite no session is opened and the
// destructor has nothing to do.
class MigrationLock {
 public:
  explicit MigrationLock(Database& db) {
    if (!db.isPostgres()) return;
    session_.emplace(db);
    long long key = kMigrationLockKey;
    int got = 0;
    // The attempt that does not wait comes first only so that the wait can be logged; the second
    // call then blocks until the lock is free.
    session_->sql() << "SELECT CASE WHEN pg_try_advisory_lock(:k) THEN 1 ELSE 0 END", soci::use(key),
        soci::into(got);
    if (!got) {
      log::info("waiting for another instance to finish migrating");
      session_->sql() << "SELECT pg_advisory_lock(:k)", soci::use(key);
    }
  }
  ~MigrationLock() {
    if (!session_) return;
    try {
      long long key = kMigrationLockKey;
      // PostgreSQL ties this lock to the session, so it has to be released on the same one.
      // Without the unlock, a connection that stays open in the pool would keep the lock. Errors
      // are caught because a destructor must not throw.
      session_->sql() << "SELECT pg_advisory_unlock(:k)", soci::use(key);
    } catch (const std::exception& e) {
      log::warn("could not release the migration lock", {{"error", e.what()}});
    }
  }
  MigrationLock(const MigrationLock&) = delete;
  MigrationLock& operator=(const MigrationLock&) = delete;

 private:
  std::optional<Session> session_;
};

}  // namespace

// Creates missing parents first by calling itself, and accepts a directory that already exists. A
// path that exists as something else is an error.
void mkdirAll(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw std::runtime_error("mkdir " + path + ": " + errnoText(ENOTDIR));
  }
  // The parent of "a/b/" is "a/b", the same directory again, so trailing slashes go first. A lone
  // "/" is kept.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string parent = std::filesystem::path(trimmed).parent_path().string();
  // The recursion ends at an existing directory, at a relative name such as "data" whose parent is
  // empty, or at the root, which is its own parent.
  if (!parent.empty() && parent != trimmed) mkdirAll(parent);
  if (::mkdir(trimmed.c_str(), 0755) != 0) {
    int err = errno;
    // Another process may have created the directory since the first check, which is as good as
    // having made it here.
    if (err == EEXIST && ::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw std::runtime_error("mkdir " + path + ": " + errnoText(err));
  }
}

// The lock is an exclusive SQLite transaction that is opened and never committed, so a second
// process fails when it tries to begin its own.
void AcquireInstanceLock(const std::string& dataDir) {
  const std::runtime_error refusal(
      "data directory " + quoteText(dataDir) +
      " is already in use by another Wandeloom process (a desktop window or another "
      "server?) \xE2\x80\x94 close it before starting, or point DATA_DIR at a different data "
      "directory");
  try {
    mkdirAll(dataDir);
  } catch (const std::exception& e) {
    throw std::runtime_error("failed to create data dir " + quoteText(dataDir) + ": " + e.what());
  }

  auto session = std::make_unique<soci::session>();
  try {
    // A file of its own, so the open transaction does not block the real database beside it.
    std::string path = (std::filesystem::path(dataDir) / ".instance.lock").string();
    session->open(soci::sqlite3, detail::sqliteConnectString(path));
    // A held lock must fail at once, never wait.
    *session << "PRAGMA busy_timeout = 0";
  } catch (const soci::soci_error& e) {
    // soci_error derives from std::runtime_error, so its handler has to stand before the general
    // one.
    throw std::runtime_error("failed to open instance lock: " + e.get_error_message());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("failed to open instance lock: ") + e.what());
  }

  try {
    *session << "CREATE TABLE IF NOT EXISTS lock (pid INTEGER)";
    *session << "BEGIN EXCLUSIVE";
  } catch (const std::exception&) {
    // The only expected cause is another process inside its exclusive transaction.
    throw refusal;
  }

  try {
    // Written inside the open transaction. No COMMIT follows, as that would give up the lock.
    long long pid = ::getpid();
    *session << "INSERT INTO lock (pid) VALUES (:pid)", soci::use(pid);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("failed to hold instance lock: ") + e.what());
  }

  std::lock_guard<std::mutex> lk(gLockMu);
  // Ownership passes to the list here. If the unique_ptr still held the session, returning would
  // close it and end the lock; on the error paths above, that closing is wanted.
  gLocks->push_back(session.release());
}

// Only the two PostgreSQL prefixes select that dialect; everything else is a SQLite path.
// "sqlite:db/app.db" gives the path "db/app.db" and the directory "db" to create, while "app.db"
// needs no directory.
DatabaseTarget chooseDatabase(const std::string& databaseURL, const std::string& dataDir) {
  if (startsWith(databaseURL, "postgres://") || startsWith(databaseURL, "postgresql://")) {
    return {Dialect::Postgres, databaseURL, "", false};
  }
  std::string path;
  if (startsWith(databaseURL, "sqlite:")) {
    path = databaseURL.substr(7);
  } else {
    path = databaseURL;
  }
  // "sqlite:" with nothing after it would open a throwaway temporary database and lose
  // every write at exit; it is taken as no path at all.
  if (path.empty()) {
    std::string dir = dataDir.empty() ? "./data" : dataDir;
    return {Dialect::Sqlite, (std::filesystem::path(dir) / "wandeloom.db").string(), dir, true};
  }
  std::string dir = std::filesystem::path(path).parent_path().string();
  // The current directory is already there, so "./app.db" leaves nothing to create.
  if (dir == ".") dir.clear();
  return {Dialect::Sqlite, path, dir, false};
}

std::unique_ptr<Database> Open(const std::string& databaseURL, const std::string& dataDir,
                               const std::vector<Version>& versions) {
  DatabaseTarget t = chooseDatabase(databaseURL, dataDir);
  if (!t.dirToCreate.empty()) {
    try {
      mkdirAll(t.dirToCreate);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string(t.isDataDir ? "failed to create data dir "
                                                       : "failed to create sqlite db dir ") +
                               quoteText(t.dirToCreate) + ": " + e.what());
    }
  }

  std::unique_ptr<Database> db;
  try {
    db = std::make_unique<Database>(t.dialect, t.target);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("failed to connect database: ") + e.what());
  }
  log::info("database connected", {{"driver", std::string(db->name())}});

  {
    // The optional lets a failure to lock be caught and reworded while the lock itself lasts to
    // the end of the enclosing block.
    std::optional<MigrationLock> lock;
    try {
      lock.emplace(*db);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("database migration failed: migration lock: ") + e.what());
    }
    renameLegacyTables(*db);

    try {
      Run(*db, versions);
      if (db->isPostgres()) ensureClusterTables(*db);
    } catch (const std::exception& e) {
      // The original exception stays nested inside, so a caller can still find out its type and
      // not just its text.
      std::throw_with_nested(std::runtime_error(std::string("database migration failed: ") + e.what()));
    }
    // Still under the lock, so PostgreSQL instances that start together do not prepare indexes at
    // the same time.
    prepareIndexes(*db);
  }
  try {
    db->startChangeFeed();
  } catch (const std::exception& e) {
    // The server still answers every request, from the database each time.
    log::error("change feed unavailable; nothing read is kept between requests", {{"error", e.what()}});
  }
  return db;
}

}  // namespace wl::db
