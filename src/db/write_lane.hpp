#pragma once
// SQLite's writers, serialised inside the process with group commit.
//
// Every write transaction (db::Tx) of the process runs on one connection, one after another,
// each inside its own savepoint: a transaction that fails rolls back to its savepoint alone.
// Transactions that follow one another closely share one real transaction, and so one fsync
// (synchronous stays FULL): the commit is written when nobody waits for the lane, when the
// batch is large or when it has been open for a few milliseconds. Tx::commit() returns only
// once its batch is durable, and throws when the shared COMMIT failed.
//
// An autocommit write through a pooled Session takes the lane too (after writing out the open
// batch, which holds the database's write lock), so writers queue here instead of sleeping
// in SQLite's busy timeout.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace soci {
class session;
class statement;
}  // namespace soci

namespace wl::db {

class WriteLane {
 public:
  // `afterCommit` runs after every COMMIT of a batch, with the lane held.
  WriteLane(soci::session& writer, std::function<void()> afterCommit)
      : writer_(writer), afterCommit_(std::move(afterCommit)) {}
  ~WriteLane();
  WriteLane(const WriteLane&) = delete;
  WriteLane& operator=(const WriteLane&) = delete;
  soci::session& writer() { return writer_; }

  // For Tx: takes the lane (waiting for the transaction running now) and opens a savepoint.
  void begin();
  // Keeps the savepoint's work, gives up the lane and waits until the work is durable.
  void commit();
  // Undoes the savepoint's work and gives up the lane. Never throws.
  void rollback() noexcept;

  // For an autocommit write on another connection: takes the lane (waiting at most as long as
  // SQLite's busy timeout would) and writes out the open batch. True when taken; give it back
  // with endOutsideWrite().
  bool beginOutsideWrite();
  void endOutsideWrite();

 private:
  struct Batch {
    bool done = false;
    std::string error;
  };
  using Clock = std::chrono::steady_clock;

  bool lock(std::chrono::milliseconds limit);  // reentrant for the owning thread
  void unlock();
  int depth();
  void finishTurn();  // owner only: writes the batch out when it is time, then unlocks
  void flush();       // owner only
  // Owner only: ends the open batch, committing it, or rolling all of it back when `error` is
  // set or the commit fails; every transaction of the batch learns the outcome.
  void endBatch(std::string error);
  // Runs transaction control `sql` through a statement prepared once and kept in `kept`.
  void control(std::unique_ptr<soci::statement>& kept, const char* sql);

  soci::session& writer_;
  std::function<void()> afterCommit_;
  std::mutex mu_;
  std::condition_variable free_;
  std::thread::id owner_{};
  int depth_ = 0;
  int waiting_ = 0;

  // Owner only.
  bool open_ = false;
  int pending_ = 0;
  Clock::time_point openedAt_{};
  std::shared_ptr<Batch> batch_;

  // Owner only: transaction control, prepared once (each runs once or twice per request).
  std::unique_ptr<soci::statement> begin_, savepoint_, release_, rollbackTo_, commit_, rollback_;

  std::mutex doneMu_;
  std::condition_variable done_;
};

namespace detail {
// Whether `sql` may change the database file (SQLite): anything but SELECT, PRAGMA,
// EXPLAIN and transaction control.
bool mayWrite(std::string_view sql);
}  // namespace detail

}  // namespace wl::db
