/*
 * Checks the baseline schema in two ways: as the SQL text rendered from the table definitions, and
 * as what the migrations really leave in each backend. The SchemaTest fixture runs the first three
 * migrations and can turn the whole schema and all baseline rows into sorted lines, so that two
 * states compare with a plain ==. The migration tests seed rows first, then migrate and read back,
 * which shows that old data survives and that duplicates are cleared before uniqueness is
 * enforced. The plain TEST cases need no database.
 */
#include <soci/soci.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/migrations/migrations.hpp"
#include "db/schema.hpp"
#include "db/sql.hpp"
#include "db_fixture.hpp"

namespace wl::db {
namespace {

using testing::BackendTest;

// Gives each test a database from BackendTest, once per backend. The tables do not exist until a
// test calls migrateBaseline() or a migration itself, which lets some tests plant an older state
// first.
class SchemaTest : public BackendTest {
 protected:
  // Runs the three migrations in order in one transaction. Without the commit the Tx would roll
  // everything back when it goes out of scope. It may be called again on a migrated database,
  // which the idempotence test relies on.
  void migrateBaseline() {
    Tx tx(db());
    migrations::migrate1(tx);
    migrations::migrate2(tx);
    migrations::migrate3(tx);
    tx.commit();
  }
  // Every table, column, index and constraint as the database describes it, one line each.
  std::vector<std::string> schemaText() {
    // Each query yields a single text column, as sortedLines reads only column 0. COALESCE is
    // needed because joining NULL to text gives NULL, which would lose the whole line for a column
    // without a default or an SQLite index without stored SQL.
    const std::string sql =
        db().isPostgres()
            ? "SELECT 'column ' || table_name || '.' || column_name || ' ' || data_type || ' ' || is_nullable || "
              "' ' || COALESCE(column_default, '') FROM information_schema.columns "
              "WHERE table_schema = current_schema() "
              "UNION ALL SELECT 'index ' || indexname || ' ' || indexdef FROM pg_indexes "
              "WHERE schemaname = current_schema() "
              "UNION ALL SELECT 'constraint ' || conrelid::regclass::text || ' ' || conname || ' ' || "
              "pg_get_constraintdef(oid) FROM pg_constraint WHERE connamespace = current_schema()::regnamespace"
            : "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || COALESCE(sql, '') FROM sqlite_master";
    return sortedLines(sql);
  }
  // Every row of every baseline table, its columns as text.
  std::vector<std::string> rowsText() {
    std::vector<std::string> out;
    Session s(db());
    for (const auto& t : baselineTables()) {
      soci::rowset<soci::row> rows = (s.sql().prepare << "SELECT * FROM \"" + t.name + "\"");
      for (const auto& r : rows) {
        std::string line = t.name;
        // NULL is written out as a word, so a NULL that turned into empty text between two
        // snapshots shows up as a difference.
        for (std::size_t i = 0; i < r.size(); ++i) line += "|" + rowText(r, i).value_or("NULL");
        out.push_back(std::move(line));
      }
    }
    // A SELECT without ORDER BY promises no order, so the lines are sorted before they are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> sortedLines(const std::string& sql) {
    Session s(db());
    std::vector<std::string> out;
    soci::rowset<soci::row> rows = (s.sql().prepare << sql);
    for (const auto& r : rows) out.push_back(rowString(r, 0));
    std::sort(out.begin(), out.end());
    return out;
  }
  long long scalar(const std::string& sql) {
    Session s(db());
    soci::row r;
    s.sql() << sql, soci::into(r);
    return rowInt(r, 0);
  }
};

TEST(Schema, DescribesTheTwentyEightTablesWithReferencesFirst) {
  EXPECT_EQ(baselineTables().size(), 28u);
  auto order = creationOrder();
  ASSERT_EQ(order.size(), 28u);
  std::set<std::string> seen;
  for (const TableDef* t : order) {
    for (const auto& c : t->columns) {
      // The table's own name is added to seen only after its columns are checked, so a reference
      // to a later table fails, and so would one to itself. Creating the tables in this order
      // therefore finds each referenced table in place.
      if (!c.references.empty()) EXPECT_TRUE(seen.count(c.references)) << t->name << "." << c.name;
    }
    seen.insert(t->name);
  }
}

TEST(Schema, RendersEachDialectsTypes) {
  const TableDef& users = table("users");
  // The same definition gives a boolean with default true on PostgreSQL and a numeric with default
  // 1 on SQLite.
  EXPECT_EQ(columnSql(users, *users.column("is_active"), Dialect::Postgres),
            "\"is_active\" boolean NOT NULL DEFAULT true");
  EXPECT_EQ(columnSql(users, *users.column("is_active"), Dialect::Sqlite),
            "\"is_active\" numeric NOT NULL DEFAULT 1");
  EXPECT_EQ(columnSql(users, *users.column("created_at"), Dialect::Postgres), "\"created_at\" timestamptz");
  EXPECT_EQ(columnSql(users, *users.column("preferences"), Dialect::Postgres),
            "\"preferences\" jsonb DEFAULT '{}'");
  const TableDef& groups = table("groups");
  EXPECT_EQ(columnSql(groups, *groups.column("created_by"), Dialect::Sqlite),
            "\"created_by\" uuid NOT NULL REFERENCES \"users\"(\"id\")");
  // A NOT NULL column added to a table with rows needs a default.
  EXPECT_EQ(columnSql(groups, *groups.column("name"), Dialect::Sqlite, true),
            "\"name\" text NOT NULL DEFAULT ''");
  const TableDef& assignees = table("trip_todo_assignees");
  EXPECT_EQ(columnSql(assignees, *assignees.column("user_id"), Dialect::Postgres), "\"user_id\" text");
  // A key over two columns cannot stand on one of them, so it is looked for in the CREATE TABLE
  // text and not in columnSql's.
  EXPECT_NE(createTableSql(assignees, Dialect::Sqlite).find("PRIMARY KEY (\"todo_id\", \"user_id\")"),
            std::string::npos);
}

// Walks the definitions and asks the database for each table and column, so a table added to
// baselineTables() is covered without a change here. The indexes are a chosen list.
TEST_P(SchemaTest, FreshDatabaseGetsEveryTableAndIndex) {
  migrateBaseline();
  Session s(db());
  for (const auto& t : baselineTables()) {
    EXPECT_TRUE(tableExists(s, t.name)) << t.name;
    for (const auto& c : t.columns) EXPECT_TRUE(columnExists(s, t.name, c.name)) << t.name << "." << c.name;
  }
  for (const char* ix :
       {"idx_events_source_url_unique", "idx_containers_unscheduled_per_day",
        "idx_containers_shortlist_per_trip", "idx_group_members_group_user",
        "idx_trip_members_trip_user", "idx_places_lat_lng", "idx_users_deleted_at",
        "idx_trip_containers_kind"}) {
    EXPECT_TRUE(indexExists(s, ix)) << ix;
  }
}

TEST_P(SchemaTest, MigrationsAreIdempotent) {
  migrateBaseline();
  {
    Session s(db());
    s.sql() << "INSERT INTO users (id, email, name) VALUES ('6f1c2a4e-0d3b-4c55-9a61-3c1f2e0b7a10', 'a@b.c', 'A')";
    s.sql() << "INSERT INTO groups (id, name, created_by) VALUES "
               "('7a2d3b5f-1e4c-4d66-8b72-4d2f3e1c8b21', 'G', '6f1c2a4e-0d3b-4c55-9a61-3c1f2e0b7a10')";
    // One event has a URL and the other an empty one, so both kinds must come through a second run
    // of the URL clean-up unchanged.
    s.sql() << "INSERT INTO events (id, name, source_url, created_at) VALUES "
               "('00000000-0000-4000-8000-0000000000a1', 'n', 'https://e/x', '2024-05-01 10:00:00+00:00'), "
               "('00000000-0000-4000-8000-0000000000a2', 'n', '', '2024-05-01 10:00:00+00:00')";
  }
  // Both snapshots are taken after the first run and before the second. The two ASSERTs that
  // follow keep the comparison from passing on empty lists; rfind("events|", 0) == 0 means that
  // the line starts with that text.
  const std::vector<std::string> schema = schemaText(), rows = rowsText();
  ASSERT_FALSE(schema.empty());
  ASSERT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r.rfind("events|", 0) == 0; }),
            2);
  ASSERT_NO_THROW(migrateBaseline());
  EXPECT_EQ(schemaText(), schema);
  EXPECT_EQ(rowsText(), rows);
}

// Starts from a users table with just two columns and one row, so migrate1 has to add the missing
// columns in place instead of creating the table.
TEST_P(SchemaTest, Migrate1ExtendsAnOlderTableAndKeepsItsRows) {
  {
    Session s(db());
    s.sql() << "CREATE TABLE users (id uuid PRIMARY KEY, email text NOT NULL)";
    s.sql() << "INSERT INTO users (id, email) VALUES ('6f1c2a4e-0d3b-4c55-9a61-3c1f2e0b7a10', 'a@b.c')";
  }
  migrateBaseline();
  Session s(db());
  for (const char* col : {"name", "role", "is_active", "preferences", "deleted_at"})
    EXPECT_TRUE(columnExists(s, "users", col)) << col;
  soci::row r;
  s.sql() << "SELECT email, role, name FROM users", soci::into(r);
  EXPECT_EQ(rowString(r, 0), "a@b.c");
  // The old row never had a role, so this value can only come from the default given to the added
  // column.
  EXPECT_EQ(rowString(r, 1), "member");
  EXPECT_EQ(rowString(r, 2), "");
  EXPECT_TRUE(indexExists(s, "idx_users_api_token_hash"));
}

TEST_P(SchemaTest, Migrate2KeepsTheUrlOnTheEarliestEvent) {
  {
    Tx tx(db());
    // Only migrate1 has run at this point, so the repeated URLs below are still accepted. Once
    // migrate2 has run, the same kind of insert is refused, as the end of the test shows.
    migrations::migrate1(tx);
    struct Row {
      const char* id;
      const char* url;
      const char* created;
    };
    // a3 is earliest for /x; b1 and b2 tie for /y so the smaller id keeps it.
    for (const Row& e : std::vector<Row>{
             {"00000000-0000-4000-8000-0000000000a1", "https://e/x", "2024-05-01 10:00:03+00:00"},
             {"00000000-0000-4000-8000-0000000000a2", "https://e/x", "2024-05-01 10:00:02+00:00"},
             {"00000000-0000-4000-8000-0000000000a3", "https://e/x", "2024-05-01 10:00:01+00:00"},
             {"00000000-0000-4000-8000-0000000000b2", "https://e/y", "2024-05-01 10:00:00+00:00"},
             {"00000000-0000-4000-8000-0000000000b1", "https://e/y", "2024-05-01 10:00:00+00:00"},
             {"00000000-0000-4000-8000-0000000000c1", "", "2024-05-01 10:00:00+00:00"},
             {"00000000-0000-4000-8000-0000000000c2", "", "2024-05-01 10:00:00+00:00"}}) {
      // soci::use binds to a variable by reference, so the values are copied into strings that
      // live until the statement has run.
      std::string id = e.id, url = e.url, created = e.created;
      tx.sql() << "INSERT INTO events (id, name, source_url, created_at) VALUES (:i, 'n', :u, :c)",
          soci::use(id), soci::use(url), soci::use(created);
    }
    migrations::migrate2(tx);
    tx.commit();
  }
  Session s(db());
  std::map<std::string, std::string> urls;
  // The cast makes the id plain text on both backends, so it can serve as the map key.
  soci::rowset<soci::row> rows = (s.sql().prepare << "SELECT CAST(id AS TEXT), source_url FROM events");
  for (const auto& r : rows) urls[rowString(r, 0)] = rowString(r, 1);
  EXPECT_EQ(urls["00000000-0000-4000-8000-0000000000a3"], "https://e/x");
  // The later events stay in the table and only lose their URL. With c1 and c2 that leaves five
  // events with an empty one, so the unique rule must not count empty URLs as equal.
  EXPECT_EQ(urls["00000000-0000-4000-8000-0000000000a1"], "");
  EXPECT_EQ(urls["00000000-0000-4000-8000-0000000000a2"], "");
  EXPECT_EQ(urls["00000000-0000-4000-8000-0000000000b1"], "https://e/y");
  EXPECT_EQ(urls["00000000-0000-4000-8000-0000000000b2"], "");
  // The clean-up alone would not stop this insert; it fails because a3 still holds the URL and the
  // index now guards it.
  EXPECT_THROW(s.sql() << "INSERT INTO events (id, name, source_url) VALUES "
                          "('00000000-0000-4000-8000-0000000000d1', 'n', 'https://e/x')",
               std::exception);
}

TEST_P(SchemaTest, UniqueIndexesRefuseDuplicates) {
  migrateBaseline();
  const std::string trip = "00000000-0000-4000-8000-000000000001";
  struct Case {
    const char* name;
    std::string first, second;
  };
  // The day goes in without quotes, so the text NULL becomes a real NULL and "2" a number.
  auto container = [&](const char* id, const char* kind, const char* day) {
    return std::string("INSERT INTO trip_containers (id, trip_id, kind, day_number) VALUES ('") + id +
           "', '" + trip + "', '" + kind + "', " + day + ")";
  };
  {
    Session s(db());
    // The user and the trip that the memberships and containers point at have to exist first, or
    // an insert could fail for a reason other than a duplicate.
    s.sql() << "INSERT INTO users (id, email) VALUES ('00000000-0000-4000-8000-0000000000ff', 'u@x')";
    s.sql() << "INSERT INTO trips (id, title) VALUES ('" + trip + "', 't')";
  }
  // The two rows of a case have different ids, so the primary key cannot be what refuses the
  // second. The shortlist rows both have a NULL day, and NULLs count as different in an ordinary
  // unique index, so a rule that relied on the day would let the second one in.
  std::vector<Case> cases = {
      {"second shortlist", container("00000000-0000-4000-8000-000000000011", "shortlist", "NULL"),
       container("00000000-0000-4000-8000-000000000012", "shortlist", "NULL")},
      {"second day container", container("00000000-0000-4000-8000-000000000013", "unscheduled", "2"),
       container("00000000-0000-4000-8000-000000000014", "unscheduled", "2")},
      {"second membership",
       "INSERT INTO trip_members (id, trip_id, user_id) VALUES ('00000000-0000-4000-8000-000000000021', '" +
           trip + "', '00000000-0000-4000-8000-0000000000ff')",
       "INSERT INTO trip_members (id, trip_id, user_id) VALUES ('00000000-0000-4000-8000-000000000022', '" +
           trip + "', '00000000-0000-4000-8000-0000000000ff')"},
  };
  for (const auto& c : cases) {
    Session s(db());
    // The first insert stands outside EXPECT_THROW, so if it fails the test fails and the case
    // does not pass by mistake.
    s.sql() << c.first;
    EXPECT_THROW(s.sql() << c.second, std::exception) << c.name;
  }
  // Blocks are not limited per day.
  Session s(db());
  s.sql() << container("00000000-0000-4000-8000-000000000031", "block", "2");
  EXPECT_NO_THROW(s.sql() << container("00000000-0000-4000-8000-000000000032", "block", "2"));
}

// Runs each TEST_P above once for every backend that testing::backends() returns.
INSTANTIATE_TEST_SUITE_P(Backends, SchemaTest, ::testing::ValuesIn(testing::backends()),
                         testing::backendName);

}  // namespace
}  // namespace wl::db
