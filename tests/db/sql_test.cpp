/*
 * Checks the thin layer over SOCI that hides the differences between the two backends: reading
 * typed values from rows, asking about the schema, and transactions with savepoints. The tests
 * share a small sample table and mostly write through a Session or Tx, then count or sum the rows
 * to see what was kept. Where the backends truly differ, after a failed statement or an unreleased
 * savepoint, the expected result depends on isPostgres().
 */
#include <soci/soci.h>

#include <atomic>
#include <thread>

#include "core/text.hpp"
#include "core/time.hpp"
#include "db/sql.hpp"
#include "db_fixture.hpp"

namespace wl::db {
namespace {

class SqlHelpers : public testing::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    Session s(db());
    // The columns cover the types the row readers must handle; only the timestamp type has to be
    // named differently for each backend.
    s.sql() << std::string("CREATE TABLE sample (i integer, b bigint, f boolean, d double precision, "
                           "t text, j text, at ") +
                   (db().isPostgres() ? "timestamptz" : "datetime") + ")";
  }
  long long count(const std::string& table) {
    Session s(db());
    long long n = 0;
    s.sql() << "SELECT COUNT(*) FROM " + table, soci::into(n);
    return n;
  }
};

TEST_P(SqlHelpers, RowReadersAcceptWhatEitherBackendReturns) {
  const Time at = *parseTimestamp("2026-12-15 03:20:55.123456+00:00");
  {
    Session s(db());
    long long big = 9000000000LL;
    int yes = 1;
    std::string when = formatSqlTimestamp(at);
    // Column j is left out, so it is NULL in this row too, and the second row is NULL throughout.
    // The big value does not fit in 32 bits, which shows that rowInt reads the full width.
    s.sql() << "INSERT INTO sample (i, b, f, d, t, at) VALUES (7, :b, :f, 2.5, 'x', :at)",
        soci::use(big), soci::use(yes), soci::use(when);
    s.sql() << "INSERT INTO sample (i) VALUES (NULL)";
  }
  Session s(db());
  // The computed columns n, mx and cmp have no declared type in a table, so a driver may report
  // them differently from stored ones. COALESCE(i, 999) puts the NULL row last on both; left
  // alone, SQLite sorts NULLs first and PostgreSQL last.
  soci::rowset<soci::row> rows =
      (s->prepare << "SELECT i, b, f, d, t, j, " + db().ts("at") +
                         " AS at, COUNT(*) OVER () AS n, MAX(b) OVER () AS mx, (i = 7) AS cmp "
                         "FROM sample ORDER BY COALESCE(i, 999)");
  int index = 0;
  for (const soci::row& r : rows) {
    if (index++ == 0) {
      EXPECT_EQ(rowInt(r, "i"), 7);
      EXPECT_EQ(rowInt(r, "b"), 9000000000LL);
      EXPECT_TRUE(rowBool(r, "f"));
      EXPECT_DOUBLE_EQ(rowDouble(r, "d"), 2.5);
      EXPECT_EQ(rowText(r, "t"), std::optional<std::string>("x"));
      EXPECT_EQ(rowText(r, "j"), std::nullopt);
      EXPECT_EQ(rowString(r, "j", "dflt"), "dflt");
      EXPECT_EQ(parseTimestamp(rowString(r, "at")), at) << rowString(r, "at");
      EXPECT_EQ(rowInt(r, "n"), 2);
      EXPECT_EQ(rowInt(r, "mx"), 9000000000LL);
      EXPECT_TRUE(rowBool(r, "cmp"));
      EXPECT_EQ(rowText(r, "i"), std::optional<std::string>("7"));
    } else {
      // The Opt readers keep NULL apart from a value, while the plain ones turn it into the given
      // fallback or, for a boolean, false.
      EXPECT_EQ(rowIntOpt(r, "i"), std::nullopt);
      EXPECT_EQ(rowInt(r, "i", -1), -1);
      EXPECT_FALSE(rowBool(r, "f"));
      EXPECT_EQ(rowDoubleOpt(r, "d"), std::nullopt);
    }
  }
  EXPECT_EQ(index, 2);
}

TEST_P(SqlHelpers, SchemaQueriesSeeTablesColumnsAndIndexes) {
  Session s(db());
  s.sql() << "CREATE INDEX idx_sample_t ON sample (t)";
  EXPECT_TRUE(tableExists(s, "sample"));
  EXPECT_FALSE(tableExists(s, "nope"));
  EXPECT_TRUE(columnExists(s, "sample", "at"));
  EXPECT_FALSE(columnExists(s, "sample", "nope"));
  EXPECT_FALSE(columnExists(s, "nope", "at"));
  EXPECT_TRUE(indexExists(s, "idx_sample_t"));
  EXPECT_FALSE(indexExists(s, "idx_nope"));
  Tx tx(db());
  EXPECT_TRUE(tableExists(tx, "sample"));
  EXPECT_TRUE(columnExists(tx, "sample", "t"));
}

TEST_P(SqlHelpers, TransactionCommitsOrRollsBack) {
  {
    Tx tx(db());
    tx.sql() << "INSERT INTO sample (i) VALUES (1)";
  }
  EXPECT_EQ(count("sample"), 0);
  {
    Tx tx(db());
    tx.sql() << "INSERT INTO sample (i) VALUES (1)";
    tx.commit();
  }
  EXPECT_EQ(count("sample"), 1);
}

TEST_P(SqlHelpers, FailedStatementInSavepointKeepsTransactionUsable) {
  {
    Tx tx(db());
    tx.sql() << "INSERT INTO sample (i) VALUES (1)";
    std::string err;
    // On PostgreSQL a failed statement normally blocks the rest of its transaction. tryExec has to
    // contain the failure, so the insert of 2 after it still works.
    EXPECT_FALSE(tryExec(tx, "INSERT INTO no_such_table (x) VALUES (1)", &err));
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(tryExec(tx, "INSERT INTO sample (i) VALUES (2)"));
    {
      Savepoint sp(tx);
      tx.sql() << "INSERT INTO sample (i) VALUES (3)";
      if (db().isPostgres()) {
        // not released: undone on PostgreSQL; on SQLite the savepoint is a no-op
      } else {
        sp.release();
      }
    }
    tx.commit();
  }
  Session s(db());
  long long sum = 0;
  s.sql() << "SELECT SUM(i) FROM sample", soci::into(sum);
  // Rows 1 and 2 are kept on both, 1 + 2 = 3. Row 3 is undone on PostgreSQL but stays on SQLite,
  // giving 6.
  EXPECT_EQ(sum, db().isPostgres() ? 3 : 6);
}

TEST_P(SqlHelpers, CommitAfterSwallowedFailureIsNeverReportedAsSuccess) {
  Tx tx(db());
  tx.sql() << "INSERT INTO sample (i) VALUES (1)";
  try {
    tx.sql() << "INSERT INTO no_such_table (x) VALUES (1)";
  } catch (const std::exception&) {
  }
  // PostgreSQL answers COMMIT in a failed transaction with a rollback and no error, so commit()
  // has to notice this and throw; otherwise the caller would take the lost row for saved.
  if (db().isPostgres()) {
    EXPECT_THROW(tx.commit(), std::runtime_error);
    EXPECT_EQ(count("sample"), 0);
  } else {
    tx.commit();  // SQLite undid only the failed statement
    EXPECT_EQ(count("sample"), 1);
  }
}

TEST_P(SqlHelpers, ConcurrentWritersWaitInsteadOfFailing) {
  // Two pooled sessions write in overlapping transactions; the second waits for the first.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 10; ++k) {
        try {
          Tx tx(db());
          // Each thread writes its own range, thread 2 for example 200 to 209.
          long long v = t * 100 + k;
          tx.sql() << "INSERT INTO sample (i) VALUES (:v)", soci::use(v);
          // Committing in each round ends the transaction quickly, so the other threads only have
          // to wait for a single insert.
          tx.commit();
        } catch (const std::exception&) {
          // An exception that left the thread function would end the whole process, so it is
          // counted here and checked after the joins.
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Four threads with ten inserts each give 40 rows, so no write was lost without an error.
  EXPECT_EQ(count("sample"), 40);
}

TEST(QuoteText, EscapesLikePercentQ) {
  EXPECT_EQ(quoteText("./data"), "\"./data\"");
  // A quote and a backslash get a backslash in front, a newline becomes \n, and a control
  // character without a short form becomes \x and two hex digits.
  EXPECT_EQ(quoteText("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\x01\"");
}

INSTANTIATE_TEST_SUITE_P(Backends, SqlHelpers, ::testing::ValuesIn(testing::backends()),
                         testing::backendName);

}  // namespace
}  // namespace wl::db
