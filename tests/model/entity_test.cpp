/*
 * Checks how entities become JSON and how they survive a trip through the database. The plain
 * tests need no database and cover key order, omitted and hidden fields, time formats, JSON
 * columns, categories and placeholder numbering. The parameterised tests run on each backend with
 * the migrated schema from ModelTest: they write through insert, update and deleteByID, then read
 * back through the find and select functions. Many comparisons go through toJson, so a change to
 * the JSON rules can also fail tests that are about storage.
 */
#include <soci/soci.h>

#include "core/json_text.hpp"
#include "model/direct_rows.hpp"
#include "model/model.hpp"
#include "model_fixture.hpp"

namespace wl::model {
namespace {

using testing::ModelTest;

// Boost.JSON objects iterate in insertion order, so comparing this list with an expected one
// checks the order of the keys as well as which are present.
std::vector<std::string> keys(const boost::json::object& o) {
  std::vector<std::string> k;
  for (const auto& kv : o) k.emplace_back(kv.key());
  return k;
}

User newUser(const std::string& email) {
  User u;
  u.email = email;
  return u;
}

// Default values are enough because the check concerns the type's field list, not its contents.
// The list is kept by hand: an entity that is not added here is not checked by this test.
TEST(EntityFields, EveryEntityMatchesItsTable) {
  // toJson checks the field list against the table's columns and throws on a mismatch.
  EXPECT_NO_THROW({
    toJson(User{}); toJson(Group{}); toJson(GroupMember{}); toJson(GroupMessage{});
    toJson(DeviceToken{}); toJson(PairingToken{}); toJson(ServerIdentity{}); toJson(InviteToken{});
    toJson(PushSubscription{}); toJson(AppSetting{}); toJson(Trip{}); toJson(TripMember{});
    toJson(TripContainer{}); toJson(TripStop{}); toJson(TripPlace{}); toJson(TripSlot{});
    toJson(TripTodo{}); toJson(TripTodoAssignee{}); toJson(TripAlbum{}); toJson(Place{});
    toJson(PlaceInteraction{}); toJson(Photo{}); toJson(Album{}); toJson(Event{});
    toJson(InboxItem{});
  });
}

TEST(EntityJson, KeysFollowTableOrderAndOmissionRules) {
  struct Case {
    const char* name;
    boost::json::object json;
    std::vector<std::string> want;
  };
  // The hash and the keys are given values so that their absence from the JSON means they are
  // hidden, and not merely left out for being empty.
  DeviceToken d;
  d.token_hash = "secret";
  PushSubscription p;
  p.p256dh = "k";
  p.auth = "a";
  Photo ph;
  Place pl;
  Trip t;
  // Set but empty, which is a different state from unset. The expected keys show that an empty
  // cover address is omitted too.
  t.cover_photo_url = "";
  // Photo and Place treat the same position differently: latitude and longitude of 0 are dropped
  // from a photo but kept for a place. The dates of a trip remain as keys even when unset, with
  // null as their value, as the checks after the loop confirm.
  std::vector<Case> cases = {
      {"user hides hashes",
       toJson(User{}),
       {"id", "name", "email", "role", "is_guest", "allow_paid_api", "is_active", "preferences",
        "created_at", "updated_at"}},
      {"device token hides its hash", toJson(d), {"id", "user_id", "name", "kind", "created_at"}},
      {"push subscription hides keys", toJson(p), {"id", "user_id", "device_token_id", "endpoint", "created_at"}},
      {"photo drops zero position",
       toJson(ph),
       {"id", "trip_id", "user_id", "album_id", "place_id", "r2_key", "thumbnail_key", "preview_key",
        "media_type", "taken_at", "created_at"}},
      {"place keeps zero position",
       toJson(pl),
       {"id", "name", "lat", "lng", "category", "country", "city", "address", "notes", "metadata",
        "google_maps_url", "status", "source", "created_at", "updated_at"}},
      {"trip without optional parts",
       toJson(t),
       {"id", "user_id", "title", "destination", "start_date", "end_date", "status", "created_at",
        "updated_at"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(c.json), c.want) << c.name;
  EXPECT_TRUE(toJson(t).at("start_date").is_null());
  EXPECT_TRUE(toJson(ph).at("trip_id").is_null());

  TripTodo todo;
  // The unset third value and the time both have to stay out of the JSON, leaving only the two
  // ids.
  todo.assignees = std::vector<TripTodoAssignee>{{"t", "u", std::nullopt, wl::now()}};
  auto tj = toJson(todo);
  EXPECT_EQ(keys(tj.at("assignees").as_array().at(0).as_object()), (std::vector<std::string>{"todo_id", "user_id"}));
  // The distance is appended after all the keys of the place itself.
  PlaceWithDistance pd{pl, 12.5};
  EXPECT_EQ(keys(toJson(pd)).back(), "distance_meters");
}

TEST(EntityJson, TimestampsAreRfc3339) {
  GroupMessage m;
  // The stored form with a space and +00:00 comes out with T and Z. The fraction .25 is kept as
  // written and not padded, and the second value shows that whole seconds get no fraction at all.
  m.created_at = *parseTimestamp("2026-12-15 03:20:55.25+00:00");
  EXPECT_EQ(toJson(m).at("created_at").as_string(), "2026-12-15T03:20:55.25Z");
  m.created_at = *parseTimestamp("2026-12-15T03:20:55Z");
  EXPECT_EQ(toJson(m).at("created_at").as_string(), "2026-12-15T03:20:55Z");
}

TEST(JsonColumn, ScansAndWrites) {
  // A missing value is written as an empty object and a NULL column reads back as one, so callers
  // never have to tell the two apart.
  EXPECT_EQ(jsonValue(nullptr), "{}");
  JSON m{{"a", 1}};
  EXPECT_EQ(jsonValue(m), R"({"a":1})");
  EXPECT_TRUE(jsonScanNull().empty());
  EXPECT_EQ(jsonScanText(R"({"a": 1})").at("a").as_int64(), 1);
  // An array is valid JSON, but these columns hold objects only, so it is rejected.
  EXPECT_THROW(jsonScanText("[1]"), std::runtime_error);
  try {
    jsonScanUnsupported();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unsupported type for JSON scan");
  }
}

TEST(Categories, AccessPointsAreTheLastFive) {
  EXPECT_EQ(PlaceCategories.size(), 15u);
  EXPECT_TRUE(isPlaceCategory("parking"));
  EXPECT_TRUE(isAccessPointCategory("parking"));
  EXPECT_TRUE(isPlaceCategory("restaurant"));
  EXPECT_FALSE(isAccessPointCategory("restaurant"));
  EXPECT_FALSE(isPlaceCategory("Restaurant"));
  // The access points have to stay at the end of the list and in the same order: entries 10 to 14
  // of the 15 must equal entries 0 to 4 of the shorter list. A new ordinary category therefore
  // goes before them and shifts the offset used here.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(PlaceCategories[10 + i], AccessPointCategories[i]);
}

TEST(BindMarkers, NumbersPlaceholdersOutsideQuotes) {
  // Question marks inside single or double quotes are left alone and do not use up a number, so
  // the second real placeholder is p2 although it is the fourth question mark.
  EXPECT_EQ(bindMarkers("a = ? AND b = '?' AND \"c?\" = ?"), "a = :p1 AND b = '?' AND \"c?\" = :p2");
}

TEST_P(ModelTest, InsertAssignsOrKeepsIdsAndAppliesDefaults) {
  db::Tx tx(db());
  // Only the email is set. The id, role, active flag and creation time are checked on the object
  // itself after insert, before anything is read back.
  User fresh = newUser("a@x");
  insert(tx, fresh);
  EXPECT_EQ(fresh.id.size(), 36u);
  EXPECT_EQ(fresh.role, "member");
  EXPECT_TRUE(fresh.is_active);
  EXPECT_NE(fresh.created_at, Time{});

  User fixed = newUser("b@x");
  // An id that is already set must be stored as it is, which callers rely on when they need to
  // know the id beforehand.
  fixed.id = "0b7b8a3e-6f59-4d0c-9c1a-1d2e3f405162";
  fixed.role = "admin";
  insert(tx, fixed);
  EXPECT_EQ(fixed.id, "0b7b8a3e-6f59-4d0c-9c1a-1d2e3f405162");

  Place pl;
  pl.name = "Temple";
  pl.group_id = "0b7b8a3e-6f59-4d0c-9c1a-1d2e3f405163";
  insert(tx, pl);
  TripMember tm;
  tm.trip_id = "0b7b8a3e-6f59-4d0c-9c1a-1d2e3f405164";
  tm.user_id = fresh.id;
  AppSetting st{"k", "v"};
  insert(tx, st);
  tx.commit();

  // Reading starts after the commit and through a separate session, so these checks see stored
  // rows and not the objects in memory.
  db::Session s(db());
  auto u = findUserByID(s, fresh.id);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->role, "member");
  EXPECT_TRUE(u->is_active);
  EXPECT_EQ(u->email, "a@x");
  EXPECT_EQ(findUserByID(s, fixed.id)->role, "admin");
  auto p = findByID<Place>(s, pl.id);
  ASSERT_TRUE(p);
  // Neither status nor source was set above, so both values are defaults. The unset metadata
  // likewise reads back as an empty object.
  EXPECT_EQ(p->status, "active");
  EXPECT_EQ(p->source, "manual");
  EXPECT_EQ(jsonValue(toJson(*p).at("metadata").as_object()), "{}");
  EXPECT_EQ(p->group_id, pl.group_id);
  EXPECT_EQ(count<AppSetting>(s, {"key = ?", {"k"}}), 1);
}

TEST_P(ModelTest, SoftDeletedUserIsHiddenButKeepsItsEmail) {
  db::Session s(db());
  User u = newUser("gone@x");
  insert(s, u);
  EXPECT_EQ(deleteByID<User>(s, u.id), 1);
  EXPECT_FALSE(findUserByID(s, u.id));
  EXPECT_FALSE(findUserByEmail(s, "gone@x"));
  // The last query field includes deleted rows, which shows that the row is still in the table. It
  // also explains the failure below: the hidden row goes on occupying its email.
  EXPECT_EQ(select<User>(s, {"", {}, "", true}).size(), 1u);
  User again = newUser("gone@x");
  EXPECT_THROW(insert(s, again), std::exception);
}

TEST_P(ModelTest, NullPreferencesReadAsEmptyObject) {
  db::Session s(db());
  User u = newUser("n@x");
  insert(s, u);
  // Plain SQL puts a real NULL into the column, so that the read path is tested and not the
  // defaults of insert.
  exec(s, "UPDATE users SET preferences = NULL WHERE id = ?", {u.id});
  auto back = findUserByID(s, u.id);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->preferences.empty());
  EXPECT_TRUE(toJson(*back).at("preferences").as_object().empty());
}

TEST_P(ModelTest, RoundTripKeepsValuesAndFractions) {
  db::Session s(db());
  Trip t;
  t.title = "Kyoto";
  t.ai_suggestions = JSON{{"k", "v"}};
  t.start_date = *parseDate("2025-05-01");
  t.end_date = *parseDate("2025-05-03");
  t.created_at = *parseTimestamp("2026-12-15 03:20:55.25+00:00");
  {
    db::Tx tx(db());
    insert(tx, t);
    tx.commit();
  }
  auto back = findByID<Trip>(s, t.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(toJson(*back).at("created_at").as_string(), "2026-12-15T03:20:55.25Z");
  EXPECT_EQ(back->ai_suggestions.at("k").as_string(), "v");
  EXPECT_EQ(formatDate(*back->start_date), "2025-05-01");
  // The two unset references read back differently: user_id is a plain string and becomes empty,
  // while group_id is an optional without a value.
  EXPECT_TRUE(back->user_id.empty());
  EXPECT_FALSE(back->group_id);
  EXPECT_EQ(update<Trip>(s, t.id, {{"title", "Nara"}}), 1);
  EXPECT_EQ(findByID<Trip>(s, t.id)->title, "Nara");
  // A malformed id finds nothing instead of failing the statement on PostgreSQL.
  EXPECT_FALSE(findByID<Trip>(s, "not-a-uuid"));
  EXPECT_EQ(update<Trip>(s, "not-a-uuid", {{"title", "x"}}), 0);
}

TEST_P(ModelTest, ReadThroughTheDriverAsThroughSoci) {
  // Every kind of field, set and unset; bound values of every kind (text, real, time, int).
  Place full;
  // Accents, quotes, a backslash and a control character all need care in decoding or JSON
  // escaping, and the latitude has 17 significant digits, so a difference between the two read
  // paths would show in the text.
  full.name = "Caf\u00e9 \"Kyoto\" \\ \x01";
  full.lat = 35.123456789012345;
  full.lng = -135.5;
  full.metadata = JSON{{"k", "v"}, {"n", 1.5}, {"a", boost::json::array{1, "é", nullptr}}};
  full.google_place_id = "g1";
  full.photo_url = "";
  full.rating = 4.25;
  full.created_at = *parseTimestamp("2026-12-15 03:20:55.123456+00:00");
  full.deleted_at = *parseTimestamp("2026-12-16 00:00:00+00:00");
  // Leaves the optional fields unset, so NULL columns are compared next to the filled ones of the
  // first place.
  Place bare;
  bare.name = "bare";
  bare.created_at = *parseTimestamp("2026-12-15 03:20:55+00:00");
  Trip trip;
  trip.title = "Kyoto";
  trip.start_date = *parseDate("2025-05-01");
  {
    db::Tx tx(db());
    insert(tx, full);
    insert(tx, bare);
    insert(tx, trip);
    tx.commit();
  }
  db::Session s(db());
  // The four parameters are two reals, a time and an integer. Deleted rows are included because
  // the first place has deleted_at set, and the sort fixes the row order, without which the joined
  // texts could differ for no real reason.
  const Query places{"lat BETWEEN ? AND ? AND created_at <= ? AND LENGTH(name) > ?",
                     {-90.0, 90.0, *parseTimestamp("2027-01-01 00:00:00+00:00"), 0},
                     "ORDER BY name",
                     true};
  const auto text = [](const auto& xs) {
    std::string out;
    for (const auto& x : xs) out += serializeJson(toJson(x)) + "\n";
    return out;
  };
  const auto viaSoci = select<Place>(s, places);
  // Guards the comparison below, which would also succeed if both paths returned nothing.
  ASSERT_EQ(viaSoci.size(), 2u);
  EXPECT_EQ(text(selectDirect<Place>(s, places)), text(viaSoci));
  EXPECT_EQ(text(selectDirect<Trip>(s, {"id = ?", {trip.id}})), text(select<Trip>(s, {"id = ?", {trip.id}})));
}

INSTANTIATE_TEST_SUITE_P(Backends, ModelTest, ::testing::ValuesIn(db::testing::backends()),
                         db::testing::backendName);

}  // namespace
}  // namespace wl::model
