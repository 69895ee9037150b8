// SQLite's change feed: `PRAGMA data_version` on a connection that never writes.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "db/change_feed.hpp"

namespace wl::db {
namespace {

class SqliteChangeFeed final : public ChangeFeed {
 public:
  explicit SqliteChangeFeed(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &conn_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(conn_, 5000) != SQLITE_OK ||
        sqlite3_prepare_v2(conn_, "PRAGMA data_version", -1, &check_, nullptr) != SQLITE_OK) {
      const std::string cause = conn_ ? sqlite3_errmsg(conn_) : "out of memory";
      sqlite3_close(conn_);
      throw std::runtime_error("change feed: " + cause);
    }
  }
  ~SqliteChangeFeed() override {
    sqlite3_finalize(check_);
    sqlite3_close(conn_);
  }

  std::optional<ChangeVersions> sync() override {
    // Any check that starts after this call began sees every change committed before it, so
    // callers that queued behind one check share the next instead of each running their own
    // (under load the lock's holder may lose its core, and a queue of checks then grows).
    const std::uint64_t wanted = started_.load(std::memory_order_acquire) + 1;
    std::lock_guard lk(mu_);
    if (finished_ >= wanted) return shared_;
    started_.store(finished_ + 1, std::memory_order_release);
    // Each step begins a read transaction, which is where SQLite looks at the WAL index.
    const bool row = sqlite3_step(check_) == SQLITE_ROW;
    const sqlite3_int64 version = row ? sqlite3_column_int64(check_, 0) : 0;
    sqlite3_reset(check_);  // ends the read transaction
    ++finished_;
    if (!row) {
      shared_ = std::nullopt;
      return shared_;
    }
    if (!checked_ || version != last_) {
      ++versions_.identity;
      ++versions_.data;
      last_ = version;
      checked_ = true;
    }
    shared_ = versions_;
    return shared_;
  }

  bool live() const override { return true; }

  ChangeVersions seen() const override {
    std::lock_guard lk(mu_);
    return versions_;
  }

 private:
  mutable std::mutex mu_;
  sqlite3* conn_ = nullptr;       // GUARDED_BY(mu_): the pool's connections have no mutex
  sqlite3_stmt* check_ = nullptr;  // GUARDED_BY(mu_)
  bool checked_ = false;           // GUARDED_BY(mu_)
  sqlite3_int64 last_ = 0;         // GUARDED_BY(mu_)
  ChangeVersions versions_;        // GUARDED_BY(mu_)
  // Checks begun and ended; the last one's answer. Written under mu_.
  std::atomic<std::uint64_t> started_{0};
  std::uint64_t finished_ = 0;                // GUARDED_BY(mu_)
  std::optional<ChangeVersions> shared_;      // GUARDED_BY(mu_)
};

}  // namespace

std::unique_ptr<ChangeFeed> sqliteChangeFeed(const std::string& path) {
  return std::make_unique<SqliteChangeFeed>(path);
}

}  // namespace wl::db
