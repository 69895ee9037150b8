/*
 * Runs one query through directQuery on each backend and checks rows, NULLs, nested use, schema
 * changes, errors and how many prepared statements stay on a connection. SetUp fills a three-row
 * table, read() turns the rows of kRead into text and want() gives the expected lines. Calling
 * read() again on the same Session is what exercises the kept statement.
 */
#include "db/direct_query.hpp"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <string>
#include <vector>

#include "db/layer_caches.hpp"
#include "db/pg_link.hpp"
#include "db_fixture.hpp"

namespace wl::db {
namespace {

// COALESCE keeps the row whose t is NULL: NULL <> 'skip' is NULL, not true, and would drop it.
constexpr const char* kRead = "SELECT i, d, t, f, CAST(at AS TEXT) FROM sample WHERE COALESCE(t, '') <> ? AND i >= ? ORDER BY i";

class DirectQuery : public testing::BackendTest {
 protected:
  // The base SetUp comes first because it sets the url that db() connects with.
  void SetUp() override {
    BackendTest::SetUp();
    Session s(db());
    s.sql() << std::string("CREATE TABLE sample (i integer, d double precision, t text, f boolean, at ") +
                   (db().isPostgres() ? "timestamptz" : "datetime") + ")";
    s.sql() << "INSERT INTO sample VALUES (1, 35.123456789012345, 'é \"q\"', " +
                   std::string(db().isPostgres() ? "true" : "1") + ", '2026-12-15 03:20:55.25+00:00')";
    s.sql() << "INSERT INTO sample VALUES (2, NULL, NULL, NULL, NULL)";
    s.sql() << "INSERT INTO sample VALUES (3, -0.5, 'skip', NULL, NULL)";
  }

  // The rows of kRead on `s`, one line each: i|d|t|f|at, NULL as "-".
  std::vector<std::string> read(Session& s) {
    std::vector<std::string> out;
    directQuery(db(), s.sql(), kRead, {"skip", 1}, [&](const DirectRow& r) {
      std::string line = std::to_string(r.integer(0)) + "|";
      // Null is tested before a value is read. std::to_string writes six decimals, so
      // 35.123456789012345 appears as 35.123457.
      line += r.null(1) ? "-" : std::to_string(r.real(1));
      line += "|" + (r.null(2) ? std::string("-") : std::string(r.text(2)));
      line += "|" + (r.null(3) ? std::string("-") : std::to_string(r.boolean(3)));
      line += "|" + (r.null(4) ? std::string("-") : std::string(r.text(4)));
      out.push_back(line);
    });
    return out;
  }

  // Row 3 is missing because its t is 'skip'. The backends differ only in how the offset is
  // written.
  std::vector<std::string> want() const {
    const std::string at = db_->isPostgres() ? "2026-12-15 03:20:55.25+00" : "2026-12-15 03:20:55.25+00:00";
    return {"1|35.123457|é \"q\"|1|" + at, "2|-|-|-|-"};
  }
};

TEST_P(DirectQuery, ReadsEachColumnAsTheDriverHandsIt) {
  Session s(db());
  EXPECT_EQ(read(s), want());
  EXPECT_EQ(read(s), want()) << "the kept statement, run again";
  // Compared as a double, as the text from read() has lost the later digits.
  double d = 0;
  directQuery(db(), s.sql(), "SELECT d FROM sample WHERE i = ?", {1}, [&](const DirectRow& r) { d = r.real(0); });
  EXPECT_EQ(d, 35.123456789012345) << "every digit, as SOCI reads it";
}

TEST_P(DirectQuery, RunsTheSameStatementInsideItself) {
  Session s(db());
  std::vector<std::string> inner;
  directQuery(db(), s.sql(), kRead, {"skip", 1}, [&](const DirectRow& r) {
    // Runs kRead again while the outer run stands on row 1 of the same connection; both rows must
    // come back, so the two runs cannot share one cursor.
    if (r.integer(0) == 1) inner = read(s);
  });
  EXPECT_EQ(inner, want());
  EXPECT_EQ(read(s), want());
}

TEST_P(DirectQuery, SurvivesASchemaChange) {
  {
    Session s(db());
    ASSERT_EQ(read(s), want());
  }
  {
    Tx tx(db());
    tx.sql() << "ALTER TABLE sample ADD COLUMN extra text";
    tx.sql() << "CREATE INDEX sample_t ON sample (t)";
    tx.commit();
  }
  Session s(db());
  EXPECT_EQ(read(s), want());
}

TEST_P(DirectQuery, AFailureThrowsAndLeavesTheConnectionUsable) {
  Session s(db());
  EXPECT_THROW(directQuery(db(), s.sql(), "SELECT nope FROM sample", {}, [](const DirectRow&) {}),
               std::runtime_error);
  // Stopped mid-way by the caller: the statement is reset all the same.
  EXPECT_THROW(directQuery(db(), s.sql(), kRead, {"skip", 1},
                           [](const DirectRow&) { throw std::runtime_error("stop"); }),
               std::runtime_error);
  // Works only if the half-read statement was reset and the connection is not left in a failed
  // state.
  EXPECT_EQ(read(s), want());
}

// The statements kept on connection `s`: SQLite's prepared statements on the handle, or the
// session's prepared statements on PostgreSQL.
long long keptStatements(Database& db, Session& s) {
  if (db.isPostgres()) {
    long long n = 0;
    // The backslashes make LIKE take each underscore literally instead of as any one character.
    s.sql() << "SELECT COUNT(*) FROM pg_prepared_statements WHERE name LIKE 'wl\\_direct\\_%'", soci::into(n);
    return n;
  }
  auto* conn = static_cast<soci::sqlite3_session_backend*>(s.sql().get_backend())->conn_;
  long long n = 0;
  // A null statement asks for the first one on the handle; comparing the SQL leaves out statements
  // with other text.
  for (auto* st = sqlite_api::sqlite3_next_stmt(conn, nullptr); st; st = sqlite_api::sqlite3_next_stmt(conn, st)) {
    n += std::string(sqlite_api::sqlite3_sql(st)) == kRead;
  }
  return n;
}

TEST_P(DirectQuery, KeptOncePerConnectionAndDroppedWithIt) {
  Session s(db());
  EXPECT_EQ(keptStatements(db(), s), 0);
  read(s);
  read(s);
  EXPECT_EQ(keptStatements(db(), s), 1);
  // What a reopened connection goes through: its caches are emptied (on PostgreSQL the old
  // session's statements die with it; this one lives on, so a new name is taken).
  db().cacheOf(s.sql())->reset();
  if (!db().isPostgres()) EXPECT_EQ(keptStatements(db(), s), 0);
  EXPECT_EQ(read(s), want());
  // On PostgreSQL the old name stays in the session beside the new one, hence 2; SQLite's was
  // finalized by the reset.
  EXPECT_EQ(keptStatements(db(), s), db().isPostgres() ? 2 : 1);
}

TEST_P(DirectQuery, PreparedAnewAfterTheServerDroppedTheConnection) {
  if (!db().isPostgres()) GTEST_SKIP() << "SQLite connections are never reopened";
  long long pid = 0;
  {
    Session s(db());
    read(s);
    // The server process behind this connection. The Session ends before that process is
    // terminated, so the dead connection sits in the pool.
    s.sql() << "SELECT pg_backend_pid()", soci::into(pid);
  }
  PgLink(url(), "wl-test").query("SELECT pg_terminate_backend($1)", {std::to_string(pid)});
  // Every pooled connection goes through the failure once; then each is reopened on borrow.
  for (std::size_t i = 0; i < db().poolSize() * 2; ++i) {
    try {
      Session s(db());
      read(s);
    } catch (const std::exception&) {
    }
  }
  Session s(db());
  EXPECT_EQ(read(s), want());
  EXPECT_EQ(keptStatements(db(), s), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, DirectQuery, ::testing::ValuesIn(testing::backends()), testing::backendName);

}  // namespace
}  // namespace wl::db
