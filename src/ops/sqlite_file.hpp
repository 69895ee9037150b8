#pragma once
// A plain SQLite connection to the server's database file for the maintenance commands, which
// must not migrate or otherwise write what they only read. Owns the handle; one thread.
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"

struct sqlite3;

namespace wl::ops {

class SqliteFile {
 public:
  // Opens an existing file; read-only unless `writable`. Waits up to 5 s on the server's locks.
  static Result<SqliteFile> open(const std::string& path, bool writable);
  SqliteFile(SqliteFile&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  SqliteFile& operator=(SqliteFile&&) = delete;
  ~SqliteFile();

  // Runs `sql` with the texts `args` bound to ?1, ?2, …; `row` sees each row's columns as
  // texts (NULL as ""). Returns SQLite's message on failure.
  Result<void> query(const std::string& sql, const std::vector<std::string>& args,
                     const std::function<void(const std::vector<std::string>&)>& row = {});

 private:
  explicit SqliteFile(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// What the database file of this configuration is; an error when it is not SQLite or the
// media are not kept in the data directory, saying what to use instead.
struct LocalData {
  std::string databaseFile;
  std::string dataDir;
};
Result<LocalData> localData(const std::string& databaseURL, const std::string& dataDir, bool s3Media,
                            const std::string& command);

}  // namespace wl::ops
