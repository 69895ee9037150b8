/*
 * Checks how a URL and a data directory become an opened database: which dialect and path are
 * picked, which directories are made, how errors are worded and what becomes of older table names.
 * chooseDatabase is tested alone for the choice; the other tests go through Open and then look at
 * the file system, the log or the tables. Opening the same directory a second time stands for a
 * later start of the program. Only the LegacyTables suite runs once for each backend.
 */
#include <soci/soci.h>
#include <unistd.h>

#include <filesystem>

#include "db/indexes.hpp"
#include "db/open.hpp"
#include "db/settings.hpp"
#include "db/statistics.hpp"
#include "db/sql.hpp"
#include "db_fixture.hpp"

namespace fs = std::filesystem;

namespace wl::db {
namespace {

using testing::BackendTest;
using testing::LogCapture;
using testing::TempDir;

TEST(DatabaseURL, PicksDatabaseAndDirectory) {
  struct Case {
    std::string url, dataDir;
    Dialect dialect;
    std::string target, dir;
  };
  // An empty last field means no directory has to be made, as for PostgreSQL, a bare file name or
  // one directly in "./". Without the two slashes, "postgres:not-a-url.db" counts as a SQLite file
  // name. With no path in the URL the file goes into the data directory, and an empty data
  // directory becomes ./data.
  std::vector<Case> cases = {
      {"postgres://u@h:5432/db", "d", Dialect::Postgres, "postgres://u@h:5432/db", ""},
      {"postgresql://u@h/db?sslmode=disable", "d", Dialect::Postgres,
       "postgresql://u@h/db?sslmode=disable", ""},
      {"postgres:not-a-url.db", "d", Dialect::Sqlite, "postgres:not-a-url.db", ""},
      {"sqlite:/srv/x/y.db", "d", Dialect::Sqlite, "/srv/x/y.db", "/srv/x"},
      {"sqlite:y.db", "d", Dialect::Sqlite, "y.db", ""},
      {"./y.db", "d", Dialect::Sqlite, "./y.db", ""},
      {"rel/y.db", "d", Dialect::Sqlite, "rel/y.db", "rel"},
      {"", "/var/wl", Dialect::Sqlite, "/var/wl/wandeloom.db", "/var/wl"},
      {"", "", Dialect::Sqlite, "./data/wandeloom.db", "./data"},
      // a bare "sqlite:" would be a temporary database that loses every write
      {"sqlite:", "/var/wl", Dialect::Sqlite, "/var/wl/wandeloom.db", "/var/wl"},
  };
  for (const auto& c : cases) {
    DatabaseTarget t = chooseDatabase(c.url, c.dataDir);
    EXPECT_EQ(t.dialect, c.dialect) << c.url;
    EXPECT_EQ(t.target, c.target) << c.url;
    EXPECT_EQ(t.dirToCreate, c.dir) << c.url;
  }
}

TEST(OpenSqlite, CreatesMissingDirectoryOfExplicitPath) {
  TempDir tmp;
  LogCapture logs;
  // The path in the URL wins, so its parents new/sub are made, while the data directory passed
  // beside it must stay untouched.
  auto db = Open("sqlite:" + (tmp / "new/sub/x.db"), tmp / "data", {});
  EXPECT_TRUE(fs::exists(tmp / "new/sub/x.db"));
  EXPECT_FALSE(fs::exists(tmp / "data"));
  EXPECT_EQ(logs.count({"\"database connected\"", "\"driver\":\"sqlite\""}), 1u);
}

TEST(OpenSqlite, BareFileNameUsesWorkingDirectoryAndMakesNoDirectory) {
  TempDir tmp;
  // The working directory belongs to the whole process, so it is put back on success and on
  // failure; otherwise later tests would resolve relative paths inside this temporary directory.
  fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  try {
    auto db = Open("plain.db", "data", {});
  } catch (...) {
    fs::current_path(before);
    throw;
  }
  fs::current_path(before);
  EXPECT_TRUE(fs::exists(tmp / "plain.db"));
  std::size_t dirs = 0;
  // is_directory() adds 0 or 1, so the database file and other plain files beside it do not count.
  for (const auto& e : fs::directory_iterator(tmp.path())) dirs += e.is_directory();
  EXPECT_EQ(dirs, 0u);
}

TEST(OpenSqlite, EmptyURLMakesDataDirectory) {
  TempDir tmp;
  auto db = Open("", tmp / "a/b", {});
  EXPECT_TRUE(fs::exists(tmp / "a/b/wandeloom.db"));
}

// The rows app_settings has in the statistics; -1 when it has none there.
int settingsRowsInStatistics(Database& db) {
  Session s(db);
  std::string stat;
  soci::indicator ind = soci::i_null;
  // SQLite writes the row count as the first number of stat, and stoi stops at the first character
  // that is not a digit: "40 1" gives 40.
  s.sql() << "SELECT stat FROM sqlite_stat1 WHERE tbl = 'app_settings' LIMIT 1", soci::into(stat, ind);
  return s.sql().got_data() && ind == soci::i_ok ? std::stoi(stat) : -1;
}

TEST(TableStatistics, FirstStartMakesThemLaterStartsLeaveTheRefreshForLater) {
  TempDir tmp;
  {
    auto db = Open("", tmp.path());
    // The first start makes the statistics itself while app_settings is still empty, so nothing is
    // due. The 40 settings saved below come too late to be counted.
    EXPECT_FALSE(db->statisticsDue());
    Session s(*db);
    EXPECT_TRUE(tableExists(s, "sqlite_stat1"));
    for (int i = 0; i < 40; ++i) SaveSetting(*db, "k" + std::to_string(i), "v");
  }
  auto db = Open("", tmp.path());
  // The second start only reports that a refresh is due. ANALYZE records no row for an empty
  // table, so the count below is -1 and not 0 until refreshStatistics runs.
  ASSERT_TRUE(db->statisticsDue());
  EXPECT_EQ(settingsRowsInStatistics(*db), -1);  // still those of the empty table
  refreshStatistics(*db);
  EXPECT_EQ(settingsRowsInStatistics(*db), 40);
}

TEST(OpenErrors, AreWrappedWithTheirStep) {
  TempDir tmp;
  std::string file = tmp / "f";
  { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
  Version failing{1, [](Tx&) { throw std::runtime_error("boom"); }, {}};
  struct Case {
    std::string url, dataDir;
    std::vector<Version> list;
    std::string want;  // exact, or prefix when it ends in "…"
  };
  std::vector<Case> cases = {
      {"sqlite:" + file + "/sub/x.db", tmp.path(), {},
       "failed to create sqlite db dir \"" + file + "/sub\": mkdir " + file + ": not a directory"},
      {"", file + "/data", {},
       "failed to create data dir \"" + file + "/data\": mkdir " + file + ": not a directory"},
      {"postgres://wl@127.0.0.1:1/none", tmp.path(), {}, "failed to connect database: …"},
      {tmp / "m.db", tmp.path(), {failing},
       "database migration failed: migration 1 (*files.Migrate1): boom"},
  };
  for (const auto& c : cases) {
    try {
      Open(c.url, c.dataDir, c.list);
      ADD_FAILURE() << "no error for " << c.url;
    } catch (const std::runtime_error& e) {
      std::string got = e.what();
      // The "…" mark takes three bytes in UTF-8, hence the 3. For the PostgreSQL case the text
      // before it must match, and the message must go on after it, since the rest is the driver's
      // own wording.
      if (c.want.size() >= 3 && c.want.compare(c.want.size() - 3, 3, "…") == 0) {
        std::string prefix = c.want.substr(0, c.want.size() - 3);
        EXPECT_EQ(got.substr(0, prefix.size()), prefix);
        EXPECT_GT(got.size(), prefix.size());
      } else {
        EXPECT_EQ(got, c.want);
      }
    }
  }
}

class LegacyTables : public BackendTest {};

TEST_P(LegacyTables, AreRenamedOnlyWhenTheNewNameIsFree) {
  {
    // The block gives the session back before closeDb() closes the database it came from.
    Session s(db());
    s.sql() << "CREATE TABLE relay_identities (id text)";
    s.sql() << "CREATE TABLE relay_devices (id text)";
    // With devices already present, relay_devices has no free name to move to and both tables must
    // survive.
    s.sql() << "CREATE TABLE devices (id text)";
    s.sql() << "CREATE TABLE relay_pairing_tokens (id text)";
    s.sql() << "INSERT INTO relay_identities (id) VALUES ('kept')";
  }
  closeDb();
  LogCapture logs;
  // Opening the fixture's database again with an empty version list shows that the renaming
  // belongs to Open itself and not to a migration.
  auto opened = Open(url(), dir_.path(), {});
  Session s(*opened);
  for (const char* t : {"server_identities", "relay_devices", "devices", "pairing_tokens"}) {
    EXPECT_TRUE(tableExists(s, t)) << t;
  }
  EXPECT_FALSE(tableExists(s, "relay_identities"));
  EXPECT_FALSE(tableExists(s, "relay_pairing_tokens"));
  std::string id;
  s.sql() << "SELECT id FROM server_identities", soci::into(id);
  EXPECT_EQ(id, "kept");
  EXPECT_EQ(logs.count({"\"table renamed\"", "\"old\":\"relay_identities\"",
                        "\"new\":\"server_identities\""}),
            1u);
  // Three old tables exist but only two can move, so there are two log entries and none mentions
  // relay_devices.
  EXPECT_EQ(logs.count({"\"table renamed\""}), 2u);
  EXPECT_EQ(logs.count({"relay_devices"}), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, LegacyTables, ::testing::ValuesIn(testing::backends()),
                         testing::backendName);

}  // namespace
}  // namespace wl::db
