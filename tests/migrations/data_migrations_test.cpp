// Data migrations 4–11 on a small database of the earlier layout, on SQLite and (when
// configured) PostgreSQL.
#include <soci/soci.h>

#include <set>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "db/migrate.hpp"
#include "db/migrations/migrations.hpp"
#include "db/sql.hpp"
#include "db/db_fixture.hpp"
#include "migrations/fixture.hpp"
#include "db/placeholder_email.hpp"

namespace wl::db {
namespace {

using migrations::programList;
using testing::LogCapture;
using testing::OldLayoutTest;

// --- migration 4 ---------------------------------------------------------------------

TEST_P(OldLayoutTest, GroupMigrationDefersWithoutAdminThenAdoptsContent) {
  // Baseline rows are written before the runner starts, so the trip, place and album begin with a
  // NULL group_id, because an empty group argument leaves that column unset. The only user is a
  // plain member, which is the condition that makes migration 4 step aside.
  baseline();
  const std::string owner = addUser("owner@example.com", "member");
  const std::string trip = addTrip(owner, "");
  const std::string place = addPlace("");
  const std::string album = addAlbum("");

  {
    LogCapture logs;
    db::Run(db(), programList());
    EXPECT_EQ(1u, logs.count({"\"WARN\"", "group container migration deferred: no admin user yet"}));
  }
  // Eleven migrations minus the deferred one gives 10 rows. The deferred id stays out of
  // schema_migrations, which is what lets a later run try it again, while migrations 5 to 11 go
  // ahead without waiting for it.
  EXPECT_EQ(10, count("SELECT COUNT(*) FROM schema_migrations"));
  EXPECT_EQ(0, count("SELECT COUNT(*) FROM schema_migrations WHERE id = 4"));
  EXPECT_EQ(0, count("SELECT COUNT(*) FROM groups"));

  // The admin unblocks the migration. The guest and the inactive user are there to be left out:
  // neither may end up with a group_members row, although both exist when the second run starts.
  const std::string admin = addUser("admin@example.com", "admin");
  const std::string guest = addUser("guest@example.com", "member", /*guest=*/true);
  const std::string gone = addUser("gone@example.com", "member", false, /*active=*/false);
  db::Run(db(), programList());
  EXPECT_EQ(11, count("SELECT COUNT(*) FROM schema_migrations"));

  // The group's id is generated by the migration, so the test finds it by its name and uses it in
  // all later checks. If no group had been made, text would return an empty string and the role
  // checks below would fail.
  const std::string group = text("SELECT id FROM groups WHERE name = :n", std::string("My Group"));
  EXPECT_EQ(admin, text("SELECT created_by FROM groups WHERE id = :g", group));
  EXPECT_EQ("owner", text("SELECT role FROM group_members WHERE group_id = :g AND user_id = :u", group, admin));
  EXPECT_EQ("member", text("SELECT role FROM group_members WHERE group_id = :g AND user_id = :u", group, owner));
  EXPECT_EQ(0, count("SELECT COUNT(*) FROM group_members WHERE user_id = :u", guest));
  EXPECT_EQ(0, count("SELECT COUNT(*) FROM group_members WHERE user_id = :u", gone));
  const std::vector<std::pair<std::string, std::string>> adopted = {
      {"trips", trip}, {"places", place}, {"albums", album}};
  // Table names cannot be bound as parameters, so they are joined into the SQL from the fixed list
  // above. The table name is printed on failure because the three checks share one line.
  for (const auto& [table, id] : adopted) {
    EXPECT_EQ(group, text("SELECT group_id FROM " + table + " WHERE id = :i", id)) << table;
  }
}

TEST_P(OldLayoutTest, GroupMigrationReusesExistingDefaultGroup) {
  baseline();
  const std::string admin = addUser("admin@example.com", "admin");
  const std::string alice = addUser("alice@example.com", "member");
  const std::string bob = addUser("bob@example.com", "member");
  // The default group is already there with two of the three users in it. The migration has to
  // find it by name, keep the memberships of the admin and alice, and add only bob.
  const std::string group = crypto::uuidV4();
  exec("INSERT INTO groups (id, name, created_by, created_at) VALUES (:i, :n, :c, :t)", group,
       std::string("My Group"), admin, ts("2024-01-01 00:00:00+00:00"));
  addMember(group, admin, "owner");
  addMember(group, alice, "member");
  const std::string place = addPlace("");

  apply(migrations::migrate4);

  // Still one group, so no second one was made. Its member count is 3: the two rows inserted above
  // plus bob. A duplicate row for alice or the admin would raise it to 4.
  EXPECT_EQ(1, count("SELECT COUNT(*) FROM groups"));
  EXPECT_EQ(3, count("SELECT COUNT(*) FROM group_members WHERE group_id = :g", group));
  EXPECT_EQ(1, count("SELECT COUNT(*) FROM group_members WHERE user_id = :u", bob));
  EXPECT_EQ(group, text("SELECT group_id FROM places WHERE id = :i", place));
}

// --- migrations 5 to 8 -----------------------------------------------------------------

TEST_P(OldLayoutTest, NameBackfillUsesLocalPartExceptForPlaceholders) {
  baseline();
  struct Case {
    std::string email;
    std::string name;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"alice@example.com", "", "alice"},
      {"carol.smith@example.org", "", "carol.smith"},
      {db::pendingMemberEmail(crypto::uuidV4()), "", ""},
      {db::shareRecipientEmail(crypto::uuidV4()), "", ""},
      {"no-at-sign", "", ""},
      {"@starts-with-at.example", "", ""},
      {"bob@example.com", "Bobby", "Bobby"},
  };
  std::vector<std::string> ids;
  // The ids are pushed in the order of the cases, so index i names the same user in both vectors
  // when the results are read back.
  for (const auto& c : cases) ids.push_back(addUser(c.email, "member", false, true, c.name));

  apply(migrations::migrate5);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].want, text("SELECT name FROM users WHERE id = :i", ids[i])) << cases[i].email;
  }
}

TEST_P(OldLayoutTest, BackfillsDeviceKindsTripIdentityAndPhotoUploader) {
  baseline();
  // The identity row has to exist before migration 7 runs, because its server_id is the value
  // expected in the trip that lacks an origin.
  const std::string serverId = crypto::uuidV4();
  exec("INSERT INTO server_identities (server_id, public_key, secret_key, created_at) "
       "VALUES (:s, :p, :k, :t)",
       serverId, std::string("pk"), std::string("sk"), ts("2024-01-01 00:00:00+00:00"));
  const std::string user = addUser("u@example.com", "member");

  const std::string device = crypto::uuidV4();
  exec("INSERT INTO devices (id, user_id, name, public_key, kind) VALUES (:i, :u, :n, :p, '')",
       device, user, std::string("phone"), std::string("key-1"));

  // addTrip gives each trip a uid, so the first one is blanked by hand to need a backfill. The
  // second carries its own uid and a foreign origin, and both must survive.
  const std::string bare = addTrip(user, "");
  const std::string known = addTrip(user, "");
  // A time different from the one addTrip writes, so that the check further down can tell an
  // untouched updated_at from one that the backfill has changed.
  const std::string updatedBefore = ts("2024-02-02 10:00:00+00:00");
  exec("UPDATE trips SET uid = '', origin_server_id = '', updated_at = :t WHERE id = :i", updatedBefore, bare);
  exec("UPDATE trips SET uid = 'kept-uid', origin_server_id = 'elsewhere' WHERE id = :i", known);
  // A trip without a user: its photo has nobody to inherit as uploader, so that photo's user_id
  // must stay NULL rather than become an empty string.
  const std::string orphanTrip = addTrip("", "");

  const std::string photo = addPhoto(bare);
  const std::string photoNoOwner = addPhoto(orphanTrip);

  LogCapture logs;
  // Each migration commits in its own transaction, in numeric order, while one log capture spans
  // all three so that their messages can be checked together.
  for (auto* m : {migrations::migrate6, migrations::migrate7, migrations::migrate8}) apply(m);

  EXPECT_EQ("user", text("SELECT kind FROM devices WHERE id = :i", device));

  const std::string uid = text("SELECT uid FROM trips WHERE id = :i", bare);
  EXPECT_TRUE(crypto::isUuid(uid)) << uid;
  // The new uid is a fresh UUID and not a copy of the row's id.
  EXPECT_NE(bare, uid);
  EXPECT_EQ(serverId, text("SELECT origin_server_id FROM trips WHERE id = :i", bare));
  EXPECT_EQ(1, count("SELECT COUNT(*) FROM trips WHERE id = :i AND updated_at = :t", bare, updatedBefore));
  EXPECT_EQ("kept-uid", text("SELECT uid FROM trips WHERE id = :i", known));
  EXPECT_EQ("elsewhere", text("SELECT origin_server_id FROM trips WHERE id = :i", known));

  EXPECT_EQ(user, text("SELECT user_id FROM photos WHERE id = :i", photo));
  EXPECT_EQ(1, count("SELECT COUNT(*) FROM photos WHERE id = :i AND user_id IS NULL", photoNoOwner));
  // Two photos exist but the reported count is 1, since only the photo on the owned trip was given
  // an uploader.
  EXPECT_EQ(1u, logs.count({"backfilled photo uploader", "\"count\":1"}));
  EXPECT_EQ(1u, logs.count({"backfilled trip identity"}));
}

TEST_P(OldLayoutTest, PostgresCleanupToleratesFailingStatements) {
  if (!db().isPostgres()) {
    baseline();
    apply(migrations::migrate9);  // nothing to do, and nothing fails
    return;
  }
  baseline();
  // A location column PostGIS cannot convert here: its copy fails, so the column must stay.
  exec("ALTER TABLE places ADD COLUMN location text");
  // Gives the migration a column to drop, so its disappearance proves that statements other than
  // the failing copy took effect.
  exec("ALTER TABLE users ADD COLUMN oidc_subject text");
  const std::string place = addPlace("");
  // The text cannot become a point, and lat gets a value other than the 0 that addPlace writes, so
  // a failed copy that still touched the coordinates would show.
  exec("UPDATE places SET location = 'not a point', lat = 1.5 WHERE id = :i", place);

  apply(migrations::migrate9);  // commits: no failed statement poisoned the transaction

  EXPECT_FALSE(hasColumn("users", "oidc_subject"));
  EXPECT_TRUE(hasColumn("pairing_tokens", "trip_role"));
  EXPECT_TRUE(hasColumn("pairing_tokens", "group_id"));
  EXPECT_TRUE(hasColumn("places", "location"));
  // The cast is there because text reads into a string, while lat is a number.
  EXPECT_EQ("1.5", text("SELECT CAST(lat AS TEXT) FROM places WHERE id = :i", place));
}

// --- migration 10 -------------------------------------------------------------------

TEST_P(OldLayoutTest, ItineraryMoveBuildsContainersAndStops) {
  baseline();
  const std::string user = addUser("u@example.com", "member");
  const std::string trip = addTrip(user, "");
  const std::string place = addPlace("");
  const std::string slot = addSlot(trip, 1, 3);

  // Each trip place takes a different path. Day 0 without a slot goes to the shortlist. A slot id
  // that names no slot falls back to the unscheduled container of its day, here day 2. The three
  // with orders 5, 2 and 9 share day 1 and are inserted out of order on purpose. The last one sits
  // in the real slot and is a backup.
  const std::string onShortlist = addTripPlace(trip, place, "", 0, 4);
  const std::string lostSlot = addTripPlace(trip, place, crypto::uuidV4(), 2, 0);
  const std::string five = addTripPlace(trip, place, "", 1, 5);
  const std::string two = addTripPlace(trip, place, "", 1, 2);
  const std::string nine = addTripPlace(trip, place, "", 1, 9);
  const std::string inBlock = addTripPlace(trip, place, slot, 1, 7, /*backup=*/true);

  {
    LogCapture logs;
    apply(migrations::migrate10);
    // All six trip places become stops, including the one with the lost slot, and the single slot
    // becomes the single block.
    EXPECT_EQ(1u, logs.count({"moved trip stops into containers", "\"stops\":6", "\"blocks\":1"}));
  }

  auto containerOf = [&](const std::string& stop) {
    return text("SELECT container_id FROM trip_stops WHERE id = :i", stop);
  };
  auto kindOf = [&](const std::string& container) {
    return text("SELECT kind FROM trip_containers WHERE id = :i", container);
  };
  EXPECT_EQ("shortlist", kindOf(containerOf(onShortlist)));
  EXPECT_EQ("unscheduled", kindOf(containerOf(lostSlot)));
  // Day containers get order -1, which sorts them ahead of blocks such as the one below with order
  // 3.
  EXPECT_EQ(1, count("SELECT COUNT(*) FROM trip_containers WHERE id = :i AND day_number = 2 AND \"order\" = -1",
                     containerOf(lostSlot)));
  // The block keeps the id of the slot it came from, so the slot's id can be used directly as a
  // container id here.
  EXPECT_EQ(slot, containerOf(inBlock));
  EXPECT_EQ("block", kindOf(slot));
  EXPECT_EQ(1, count("SELECT COUNT(*) FROM trip_containers WHERE id = :i AND slot_type = 'morning' "
                     "AND start_time = '09:00' AND \"order\" = 3",
                     slot));
  // The old backup flag arrives as is_alternative. The flags are bound as long long because the
  // bind helpers take only strings and that type.
  EXPECT_EQ(1, count("SELECT COUNT(*) FROM trip_stops WHERE id = :i AND is_alternative = :t", inBlock, 1LL));
  EXPECT_EQ(1, count("SELECT COUNT(*) FROM trip_stops WHERE id = :i AND is_alternative = :f", five, 0LL));

  const std::string day1 = containerOf(five);
  EXPECT_EQ(day1, containerOf(two));
  EXPECT_EQ(day1, containerOf(nine));
  // Stops keep their relative order but are renumbered without gaps: the old orders 2, 5 and 9
  // become 0, 1 and 2.
  const std::vector<std::pair<std::string, long long>> orders = {{two, 0}, {five, 1}, {nine, 2}};
  for (const auto& [stop, want] : orders) {
    EXPECT_EQ(want, count("SELECT \"order\" FROM trip_stops WHERE id = :i", stop));
  }
  EXPECT_EQ(1, count("SELECT COUNT(*) FROM trip_stops WHERE id = :i AND personal_notes = 'note' "
                     "AND place_id = :p AND trip_id = :t",
                     two, place, trip));

  // Moved trip places are recognised by their ids: a second run moves nothing.
  apply(migrations::migrate10);
  EXPECT_EQ(6, count("SELECT COUNT(*) FROM trip_stops"));
  // The four are the shortlist, the block for the slot, and one day container each for days 1 and
  // 2. A second run that built containers again would raise this number even if it moved no stops.
  EXPECT_EQ(4, count("SELECT COUNT(*) FROM trip_containers"));
}

TEST_P(OldLayoutTest, ItineraryMoveFailedVerificationLeavesNothingBehind) {
  struct Case {
    const char* name;
    bool sqliteOnly;  // PostgreSQL enforces the reference that the case breaks
    std::vector<std::string> sqliteSetup;
    std::vector<std::string> pgSetup;
    std::string want;
  };
  // Each case breaks one check that migration 10 makes after moving the rows. In the first, a
  // trigger deletes the stop as soon as it is inserted, so 0 are found where 1 was expected.
  // PostgreSQL needs a function and a trigger for this, SQLite a single statement. In the second,
  // a stop already in the table refers to a container that was never created.
  const std::vector<Case> cases = {
      {"a stop vanishes after insert",
       false,
       {"CREATE TRIGGER lose_stop AFTER INSERT ON trip_stops BEGIN "
        "DELETE FROM trip_stops WHERE id = NEW.id; END"},
       {"CREATE FUNCTION lose_stop() RETURNS trigger AS $$ BEGIN "
        "DELETE FROM trip_stops WHERE id = NEW.id; RETURN NULL; END $$ LANGUAGE plpgsql",
        "CREATE TRIGGER lose_stop AFTER INSERT ON trip_stops FOR EACH ROW EXECUTE FUNCTION lose_stop()"},
       "there are 0 stops but 1 were expected"},
      {"an earlier stop names a missing container",
       true,
       {"INSERT INTO trip_stops (id, trip_id, container_id, place_id, \"order\") VALUES "
        "('00000000-0000-4000-8000-000000000001', 'x', '00000000-0000-4000-8000-000000000002', 'y', 0)"},
       {},
       "1 stops point at a container that does not exist"},
  };
  for (const auto& c : cases) {
    if (c.sqliteOnly && db().isPostgres()) continue;
    SCOPED_TRACE(c.name);
    // Triggers and stray rows from one case would spoil the next, so each starts from an empty
    // database and builds the baseline again.
    resetDatabase();
    baseline();
    const std::string user = addUser("u@example.com", "member");
    const std::string trip = addTrip(user, "");
    const std::string place = addPlace("");
    addTripPlace(trip, place, "", 3, 0);
    for (const auto& sql : db().isPostgres() ? c.pgSetup : c.sqliteSetup) exec(sql);
    // This is 0 in the first case and 1 in the second, where the setup itself inserts a stop.
    // Comparing with it shows that the moved stop is gone and the earlier one is still there.
    const long long stopsBefore = count("SELECT COUNT(*) FROM trip_stops");

    try {
      // The transaction lives inside the try block, so an exception destroys it uncommitted before
      // the counts below are read. Moving it outside would leave it open during those checks.
      Tx tx(db());
      migrations::migrate10(tx);
      tx.commit();
      ADD_FAILURE() << "no error, wanted: " << c.want;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(c.want, e.what());
    }
    EXPECT_EQ(0, count("SELECT COUNT(*) FROM trip_containers"));
    EXPECT_EQ(stopsBefore, count("SELECT COUNT(*) FROM trip_stops"));
  }
}

// --- migration 11 -------------------------------------------------------------------

TEST_P(OldLayoutTest, TripDaysFillsOnlyMissingContainers) {
  baseline();
  const std::string user = addUser("u@example.com", "member");
  // Three days, of which day 2 and the shortlist already have containers, so days 1 and 3 are
  // missing. The undated trip and the one whose end precedes its start have no days and need only
  // a shortlist. That makes 2 + 1 + 1 = 4 new containers over 3 trips.
  const std::string may = addTrip(user, "", "2026-05-01 00:00:00+00:00", "2026-05-03 00:00:00+00:00");
  addContainer(may, "shortlist", -1);
  addContainer(may, "unscheduled", 2);
  const std::string undated = addTrip(user, "");
  const std::string backwards = addTrip(user, "", "2026-05-03 00:00:00+00:00", "2026-05-01 00:00:00+00:00");

  {
    LogCapture logs;
    apply(migrations::migrate11);
    EXPECT_EQ(1u, logs.count({"filled in trip day containers", "\"containers\":4", "\"trips\":3"}));
  }
  EXPECT_EQ(std::set<long long>({1, 2, 3}), days(may));
  EXPECT_EQ(1, count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = :t AND kind = 'shortlist'", may));
  // Counts the existing day 2 container together with the two new ones: the migration gives new
  // day containers the same order of -1.
  EXPECT_EQ(3, count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = :t AND \"order\" = -1", may));
  for (const auto& t : {undated, backwards}) {
    EXPECT_EQ(1, count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = :t", t));
    EXPECT_EQ(1, count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = :t AND kind = 'shortlist' "
                       "AND day_number IS NULL",
                       t));
  }

  // With nothing missing, the second run writes no summary message. The total stays at 6: four
  // containers for the dated trip and one for each of the others.
  LogCapture again;
  apply(migrations::migrate11);
  EXPECT_EQ(0u, again.count({"filled in trip day containers"}));
  EXPECT_EQ(6, count("SELECT COUNT(*) FROM trip_containers"));
}

INSTANTIATE_TEST_SUITE_P(Backends, OldLayoutTest, ::testing::ValuesIn(testing::backends()),
                         testing::backendName);

}  // namespace
}  // namespace wl::db
