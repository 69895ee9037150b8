// Table statistics follow the data, and every pooled connection plans with the new ones.
#include "db/statistics.hpp"

#include <soci/soci.h>

#include <memory>
#include <string>
#include <vector>

#include "db/open.hpp"
#include "db_fixture.hpp"

namespace wl::db {
namespace {

using testing::LogCapture;
using testing::TempDir;

// A table where one index is far more selective than the other, which only statistics tell.
void makeTable(Database& db, int rows) {
  Tx tx(db);
  tx.sql() << "CREATE TABLE probe (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER)";
  tx.sql() << "CREATE INDEX probe_a ON probe (a)";
  tx.sql() << "CREATE INDEX probe_b ON probe (b)";
  for (int i = 0; i < rows; ++i) tx.sql() << "INSERT INTO probe (a, b) VALUES (" + std::to_string(i) + ", 1)";
  tx.commit();
}

void addRows(Database& db, int from, int to) {
  Tx tx(db);
  for (int i = from; i < to; ++i) tx.sql() << "INSERT INTO probe (a, b) VALUES (" + std::to_string(i) + ", 1)";
  tx.commit();
}

std::string planOf(soci::session& s) {
  int n = 0;
  s << "SELECT COUNT(*) FROM probe", soci::into(n);  // a statement that checks the schema first
  std::string plan;
  soci::rowset<soci::row> rs = s.prepare << "EXPLAIN QUERY PLAN SELECT id FROM probe WHERE a = 7 AND b = 1";
  for (const auto& r : rs) plan += r.get<std::string>(3);
  return plan;
}

// Every reader connection of the pool at once, so none is skipped.
std::vector<std::string> plansOfEveryReader(Database& db) {
  std::vector<std::unique_ptr<Session>> held;
  std::vector<std::string> plans;
  for (std::size_t i = 0; i + 1 < db.poolSize(); ++i) {
    held.push_back(std::make_unique<Session>(db));
    plans.push_back(planOf(held.back()->sql()));
  }
  return plans;
}

TEST(TableStatistics, AfterARefreshEveryPooledConnectionPlansWithTheNewStatistics) {
  LogCapture quiet;
  TempDir tmp;
  auto db = Open("", tmp.path());
  makeTable(*db, 0);
  const auto before = plansOfEveryReader(*db);  // every reader has loaded the empty table's schema
  addRows(*db, 0, 2000);
  for (const auto& plan : plansOfEveryReader(*db)) ASSERT_EQ(plan, before.front()) << "a reader planned anew unasked";
  ASSERT_EQ(before.front(), "SEARCH probe USING INDEX probe_b (b=?)");

  EXPECT_EQ(refreshStaleStatistics(*db), 1);
  for (const auto& plan : plansOfEveryReader(*db)) EXPECT_EQ(plan, "SEARCH probe USING INDEX probe_a (a=?)");
}

TEST(TableStatistics, OnlyTablesThatGrewOrShrankALotAreRefreshed) {
  LogCapture quiet;
  const struct {
    int analyzed, now;
    int refreshed;
  } cases[] = {
      {0, 0, 0},          {0, kStaleRows - 1, 0}, {0, 2000, 1},      {1000, 1500, 0},
      {1000, 2000, 1},    {1000, 600, 0},         {1000, 500, 1},    {10, 10 + kStaleRows - 1, 0},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto db = Open("", tmp.path());
    makeTable(*db, c.analyzed);
    refreshStatistics(*db);
    EXPECT_EQ(refreshStaleStatistics(*db), 0) << c.analyzed << " just analyzed";
    if (c.now > c.analyzed) {
      addRows(*db, c.analyzed, c.now);
    } else {
      Tx tx(*db);
      tx.sql() << "DELETE FROM probe WHERE a >= " + std::to_string(c.now);
      tx.commit();
    }
    EXPECT_EQ(refreshStaleStatistics(*db), c.refreshed) << c.analyzed << " → " << c.now;
    EXPECT_EQ(refreshStaleStatistics(*db), 0) << c.analyzed << " → " << c.now << ", again";
  }
}

}  // namespace
}  // namespace wl::db
