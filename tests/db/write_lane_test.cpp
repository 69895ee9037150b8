// SQLite's writers share commits: a transaction that rolls back undoes only its own work, and
// commit() returns only once the shared COMMIT made the work visible to other connections.
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "db/database.hpp"
#include "db/write_lane.hpp"
#include "db_fixture.hpp"

namespace wl::db {
namespace {

long long countOf(Database& db, const std::string& id) {
  Session s(db);
  long long n = 0;
  s.sql() << "SELECT COUNT(*) FROM notes WHERE id = :id", soci::into(n), soci::use(id);
  return n;
}

TEST(WriteLane, BatchMatesCommitTogetherAndARollbackUndoesOnlyItsOwnWork) {
  testing::TempDir dir;
  Database db(Dialect::Sqlite, dir / "lane.db", 4);
  {
    Tx tx(db);
    tx.sql() << "CREATE TABLE notes (id TEXT PRIMARY KEY)";
    tx.commit();
  }
  std::atomic<int> started{0};
  std::thread first, second, third;
  {
    Tx holder(db);  // holds the lane while the others queue behind it
    holder.sql() << "INSERT INTO notes (id) VALUES ('a')";
    auto run = [&](const char* id, bool keep) {
      ++started;
      Tx tx(db);
      tx.sql() << std::string("INSERT INTO notes (id) VALUES ('") + id + "')";
      if (keep) {
        tx.commit();
        EXPECT_EQ(countOf(db, id), 1) << id;  // visible on another connection once commit returns
      }
    };
    first = std::thread(run, "b", false);
    second = std::thread(run, "c", true);
    third = std::thread(run, "d", true);
    while (started < 3) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    holder.commit();
    EXPECT_EQ(countOf(db, "a"), 1);
  }
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(countOf(db, "b"), 0);
  EXPECT_EQ(countOf(db, "c"), 1);
  EXPECT_EQ(countOf(db, "d"), 1);
}

TEST(WriteLane, OnlyReadsAndTransactionControlCountAsNotWriting) {
  EXPECT_FALSE(detail::mayWrite("  SELECT 1"));
  EXPECT_FALSE(detail::mayWrite("pragma table_info(x)"));
  EXPECT_FALSE(detail::mayWrite("SAVEPOINT a"));
  EXPECT_TRUE(detail::mayWrite("WITH x AS (SELECT 1) DELETE FROM t"));
  EXPECT_TRUE(detail::mayWrite("insert into t values (1)"));
  EXPECT_TRUE(detail::mayWrite("selectx"));  // not the keyword
}

}  // namespace
}  // namespace wl::db
