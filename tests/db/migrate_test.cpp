/*
 * Tests migrations in two steps: order() on plain lists of ids and dependencies, then db::Run
 * against a real database on each backend. The runner tests build migrations with creating(), run
 * a list, and read back three traces: the rows of schema_migrations, the tables t<id> and the
 * in-memory counts in `runs`. Several run the same list twice, which shows what a later boot does
 * after success, a deferral or a failure.
 */
#include <soci/soci.h>

#include <map>

#include "core/time.hpp"
#include "db/migrate.hpp"
#include "db/sql.hpp"
#include "db_fixture.hpp"

namespace wl::db {
namespace {

using testing::BackendTest;
using testing::LogCapture;

std::vector<std::int64_t> ids(const std::vector<Version>& vs) {
  std::vector<std::int64_t> out;
  for (const auto& v : vs) out.push_back(v.ID);
  return out;
}

// A migration that does nothing; order() is judged here by id and dependencies alone.
Version ver(std::int64_t id, std::vector<std::int64_t> deps = {}) {
  return {id, [](Tx&) {}, std::move(deps)};
}

TEST(MigrationOrder, RunsInDependencyPassesThenById) {
  struct Case {
    const char* name;
    std::vector<Version> in;
    std::vector<std::int64_t> want;
  };
  // Each pass takes the migrations whose dependencies were done when it began, by rising id. For
  // 3, 1 needing 3, and 2, the first pass gives 2 and 3 and the second gives 1.
  std::vector<Case> cases = {
      {"program shape",
       {ver(1), ver(2, {1}), ver(3, {1}), ver(4, {1}), ver(5, {1}), ver(6, {1}), ver(7, {1}),
        ver(8, {1}), ver(9, {1}), ver(10, {1, 3, 9}), ver(11, {1, 3, 10})},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"list order does not matter", {ver(3), ver(1, {3}), ver(2)}, {2, 3, 1}},
      // 3 has no dependency, so it joins the first pass ahead of 2.
      {"pass judged against done set at its start", {ver(1), ver(2, {1}), ver(3)}, {1, 3, 2}},
      {"chain across passes", {ver(1, {2}), ver(2, {3}), ver(3)}, {3, 2, 1}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(order(c.in)), c.want) << c.name;
  }
}

TEST(MigrationOrder, RejectsBadListsWithExactMessages) {
  struct Case {
    std::vector<Version> in;
    std::string want;
  };
  // The cycle message lists the ids that could not run, by rising number and not list order: 6 and
  // 5 are reported as [5 6], and 1, which can run, is left out.
  std::vector<Case> cases = {
      {{ver(1), ver(2), ver(2, {1})}, "two migrations share id 2"},
      // duplicates are found before missing dependencies
      {{ver(1, {9}), ver(1)}, "two migrations share id 1"},
      {{ver(1), ver(3, {1, 7})}, "migration 3 depends on 7, which does not exist"},
      {{ver(1), ver(6, {5}), ver(5, {6})}, "migrations depend on each other in a cycle: [5 6]"},
      {{ver(1), ver(12, {11}), ver(2, {12}), ver(11, {2})},
       "migrations depend on each other in a cycle: [2 11 12]"},
  };
  for (const auto& c : cases) {
    try {
      order(c.in);
      // Recorded, not thrown, so the catch below does not swallow it.
      ADD_FAILURE() << "no error, wanted: " << c.want;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.want);
    }
  }
}

class MigrationRunner : public BackendTest {
 protected:
  // Maps id to name, and checks on the way that each applied_at is a timestamp the program can
  // parse.
  std::map<std::int64_t, std::string> ledger() {
    std::map<std::int64_t, std::string> out;
    Session s(db());
    soci::rowset<soci::row> rows =
        (s->prepare << "SELECT id, name, " + db().ts("applied_at") + " FROM schema_migrations");
    for (const auto& r : rows) {
      out[rowInt(r, 0)] = rowString(r, 1);
      EXPECT_TRUE(parseTimestamp(rowString(r, 2)).has_value()) << rowString(r, 2);
    }
    return out;
  }
  bool hasTable(const std::string& t) {
    Session s(db());
    return tableExists(s, t);
  }
  // A migration that creates table t<id> with one row, then behaves as `tail` says.
  Version creating(std::int64_t id, std::vector<std::int64_t> deps, std::function<void()> tail = {}) {
    return {id,
            [this, id, tail](Tx& tx) {
              // Counted in memory, so a run whose transaction is rolled back still shows.
              ++runs[id];
              std::string t = "t" + std::to_string(id);
              tx.sql() << "CREATE TABLE " + t + " (v integer)";
              tx.sql() << "INSERT INTO " + t + " (v) VALUES (1)";
              // Comes last, so that a throw here leaves a table and a row to be undone.
              if (tail) tail();
            },
            std::move(deps)};
  }
  std::map<std::int64_t, int> runs;
};

TEST_P(MigrationRunner, AppliesEachOnceAndRecordsIt) {
  std::vector<Version> list = {creating(1, {}), creating(2, {1}), creating(3, {1})};
  {
    LogCapture logs;
    db::Run(db(), list);
    EXPECT_EQ(logs.count({"\"migration applied\"", "\"id\":2", "\"name\":\"*files.Migrate2\""}), 1u);
  }
  std::map<std::int64_t, std::string> want = {
      {1, "*files.Migrate1"}, {2, "*files.Migrate2"}, {3, "*files.Migrate3"}};
  EXPECT_EQ(ledger(), want);
  // With everything recorded a second run applies nothing, and the counts stay at 1.
  db::Run(db(), list);
  EXPECT_EQ(runs, (std::map<std::int64_t, int>{{1, 1}, {2, 1}, {3, 1}}));
}

TEST_P(MigrationRunner, RefusesDatabaseOfNewerBuild) {
  db::Run(db(), {creating(1, {})});
  {
    Session s(db());
    s.sql() << "INSERT INTO schema_migrations (id, name) VALUES (12, '*files.Migrate12')";
  }
  // 11 is still to be applied, but the ledger's 12 is above the highest id in the list, so the run
  // must stop before touching it.
  std::vector<Version> list = {creating(1, {}), creating(11, {1})};
  try {
    db::Run(db(), list);
    ADD_FAILURE() << "newer database accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "this data directory was last used by a newer version of Wandeloom (its schema is "
              "at migration 12, this build knows up to 11) \xE2\x80\x94 install the newer version "
              "again, or point DATA_DIR at a different directory");
  }
  EXPECT_EQ(runs[11], 0);
  EXPECT_FALSE(hasTable("t11"));
}

TEST_P(MigrationRunner, DeferredMigrationLeavesNoTraceAndLaterOnesStillRun) {
  bool deferNow = true;
  bool nested = GetParam() == Dialect::Postgres;  // both forms of deferral are exercised
  std::vector<Version> list = {
      creating(1, {}), creating(2, {1}, [&] {
        // Captured by reference: changing deferNow later alters what the same list does on the
        // next run.
        if (!deferNow) return;
        if (nested) {
          try {
            throw MigrationDeferred();
          } catch (...) {
            // Wraps the MigrationDeferred being handled inside a runtime_error, so the runner has
            // to look through the nested exceptions to find it.
            std::throw_with_nested(std::runtime_error("groups: no administrator yet"));
          }
        }
        throw MigrationDeferred();
      }),
      creating(3, {2})};
  {
    LogCapture logs;
    db::Run(db(), list);
    EXPECT_EQ(logs.count({"\"migration deferred to a later boot\"", "\"id\":2"}), 1u);
  }
  EXPECT_EQ(ledger().size(), 2u);
  // 1 and 3 are recorded; 3 ran although it depends on the deferred 2.
  EXPECT_EQ(ledger().count(2), 0u);
  EXPECT_FALSE(hasTable("t2"));
  EXPECT_TRUE(hasTable("t3"));

  deferNow = false;
  db::Run(db(), list);
  EXPECT_EQ(ledger().size(), 3u);
  EXPECT_TRUE(hasTable("t2"));
  EXPECT_EQ(runs, (std::map<std::int64_t, int>{{1, 1}, {2, 2}, {3, 1}}));
}

TEST_P(MigrationRunner, FailureStopsRunUndoesItAndResumesThere) {
  bool fail = true;
  std::vector<Version> list = {creating(1, {}), creating(2, {1}, [&] {
                                 if (fail) throw std::runtime_error("boom");
                               }),
                               creating(3, {1})};
  try {
    db::Run(db(), list);
    ADD_FAILURE() << "failure not reported";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "migration 2 (*files.Migrate2): boom");
  }
  EXPECT_EQ(ledger().size(), 1u);
  EXPECT_FALSE(hasTable("t2"));
  // 3 needs only 1, yet it must not run after the failure of 2.
  EXPECT_FALSE(hasTable("t3"));

  fail = false;
  db::Run(db(), list);
  EXPECT_EQ(ledger().size(), 3u);
  // 2 counts the failed try and the good one; 1 is not repeated.
  EXPECT_EQ(runs, (std::map<std::int64_t, int>{{1, 1}, {2, 2}, {3, 1}}));
}

TEST_P(MigrationRunner, CompletesALedgerMissingColumns) {
  {
    Session s(db());
    s.sql() << "CREATE TABLE schema_migrations (id bigint PRIMARY KEY)";
    s.sql() << "INSERT INTO schema_migrations (id) VALUES (1)";
  }
  db::Run(db(), {creating(1, {}), creating(2, {1})});
  Session s(db());
  EXPECT_TRUE(columnExists(s, "schema_migrations", "name"));
  EXPECT_TRUE(columnExists(s, "schema_migrations", "applied_at"));
  // 1 was in the ledger already, so only 2 ran, though that row began with nothing but an id.
  EXPECT_EQ(runs, (std::map<std::int64_t, int>{{2, 1}}));
}

INSTANTIATE_TEST_SUITE_P(Backends, MigrationRunner, ::testing::ValuesIn(testing::backends()),
                         testing::backendName);

}  // namespace
}  // namespace wl::db
