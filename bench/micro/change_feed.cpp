// What a request pays to learn whether anything kept is still current: one look at the
// database's changes (Database::currentVersions). SQLite always; PostgreSQL when
// WANDELOOM_BENCH_DATABASE_URL names a database the benchmark may add its triggers to.
#include <benchmark/benchmark.h>
#include <soci/soci.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "db/database.hpp"

using namespace wl;

namespace {

// Creates the table before starting the feed, then polls until the feed is live. The wait is
// bounded at 500 × 10 ms, about 5 seconds, and the database is returned even if the feed is still
// not live by then.
std::unique_ptr<db::Database> openWatched(db::Dialect dialect, const std::string& target) {
  auto db = std::make_unique<db::Database>(dialect, target, 2);
  {
    db::Session s(*db);
    s.sql() << "CREATE TABLE IF NOT EXISTS bench_notes (id TEXT)";
  }
  db->startChangeFeed();
  for (int i = 0; i < 500 && !db->changeFeed()->live(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return db;
}

db::Database& sqliteDb() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wl-bench-feed-XXXXXX").string();
    // mkdtemp writes the finished name over the X's in place, so the template has to be a mutable
    // string.
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  // A function-local static is initialised once: with four benchmark threads, one opens the
  // database while the others wait, and all then share it.
  static auto db = openWatched(db::Dialect::Sqlite, dir + "/feed.db");
  return *db;
}

db::Database* postgresDb() {
  // A null result is kept as well, so the variable is consulted once per process.
  static std::unique_ptr<db::Database> db = [] {
    const char* url = std::getenv("WANDELOOM_BENCH_DATABASE_URL");
    return url && *url ? openWatched(db::Dialect::Postgres, url) : nullptr;
  }();
  return db.get();
}

void run(benchmark::State& state, db::Database* db) {
  if (!db) {
    state.SkipWithError("WANDELOOM_BENCH_DATABASE_URL is not set");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(db->currentVersions());
}

}  // namespace

static void CurrentVersionsSqlite(benchmark::State& state) { run(state, &sqliteDb()); }
// Rates are taken from wall-clock time, so time a thread spends waiting counts too.
BENCHMARK(CurrentVersionsSqlite)->Threads(1)->Threads(4)->UseRealTime();

static void CurrentVersionsPostgres(benchmark::State& state) { run(state, postgresDb()); }
BENCHMARK(CurrentVersionsPostgres)->Threads(1)->Threads(4)->UseRealTime();
