// Trip export and import through HTTP: the document, round trips into the same and another
// group, date assignment, and documents that must be refused without leaving anything behind.
#include "trips_fixture.hpp"

#include "http/raw_connection.hpp"
#include "handler/deps.hpp"
#include "model/group.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

// The helpers go through HTTP as a client would, except joinGroup and the end of plannedTrip,
// which write to the database directly. A typical test builds a trip, takes its document with
// exportDoc, feeds it to import and compares a second export with the first.
class TripTransfer : public TripsApi {
 protected:
  // The status check is an EXPECT because gtest's ASSERT macros need a void function. After a
  // failed export the body is still parsed, so the caller goes on with whatever object the server
  // answered.
  json::object exportDoc(const std::string& trip) {
    auto res = call("GET", "/api/trips/" + trip + "/export");
    EXPECT_EQ(res.status, 200) << res.body;
    return res.json().as_object();
  }

  // The query is appended as it stands, so a caller must include the leading "?".
  HttpResult import(const json::value& doc, const std::string& query = {},
                    const std::string& token = {}) {
    return call("POST", "/api/trips/import" + query, doc, token);
  }

  // The itinerary as (day, slot's type or "-", order, backup, notes, place, arrival) rows,
  // sorted, independent of ids that an import renews.
  std::vector<std::string> shape(const json::object& doc) {
    // Slot ids change on import, so a stop's slot is described by type and order instead: a dinner
    // slot with order 3 becomes "dinner@3". Two slots of the same type and order would look alike
    // here.
    std::map<std::string, std::string> slotTypes;
    for (const auto& s : doc.at("slots").as_array()) {
      slotTypes[std::string(s.at("id").as_string())] =
          std::string(s.at("slot_type").as_string()) + "@" + std::to_string(s.at("order").as_int64());
    }
    std::vector<std::string> rows;
    for (const auto& v : doc.at("trip_places").as_array()) {
      const auto& tp = v.as_object();
      std::string slot = "-";
      // A stop outside a slot carries a null slot_id and keeps "-". The lookup uses at(), so a
      // stop pointing to a slot the document doesn't list throws and fails the test.
      if (tp.at("slot_id").is_string()) slot = slotTypes.at(std::string(tp.at("slot_id").as_string()));
      // A backup on day 3 with order 4 and empty notes gives "3 - 4 backup " followed by a space,
      // the place id, another space and the arrival place id. Since place ids are part of the row,
      // shapes match only when the import reuses the places; for copies in another group use
      // comparable.
      rows.push_back(std::to_string(tp.at("day_number").as_int64()) + " " + slot + " " +
                     std::to_string(tp.at("order").as_int64()) + " " +
                     (tp.at("is_backup").as_bool() ? "backup " : "") +
                     std::string(tp.at("personal_notes").as_string()) + " " +
                     std::string(tp.at("place_id").as_string()) + " " +
                     (tp.contains("arrival_place_id") ? std::string(tp.at("arrival_place_id").as_string()) : "-"));
    }
    // Sorting makes the comparison independent of how stops with equal orders happen to be listed.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Tests that import into otherGroup as the member must call this first; a group the user doesn't
  // belong to is answered with 404.
  void joinGroup(const std::string& userId, const std::string& groupId) {
    db::Session s(server().db());
    model::GroupMember m;
    m.group_id = groupId;
    m.user_id = userId;
    m.role = "member";
    model::insert(s, m);
  }

  // A 3-day trip with a lunch block on day 2, stops on each kind of container, an
  // alternative with an arrival place and a transit leg.
  std::string plannedTrip() {
    // The stops name museum twice, temple, cafe and, as an arrival place, parking. That makes four
    // stops and four distinct places, the numbers the export and round trip tests count on.
    const std::string trip = makeTrip("2026-05-01", "2026-05-03");
    const std::string lunch = makeSlot(trip, 2, 1);
    addStop(trip, {{"place_id", museum}, {"personal_notes", "first"}});
    addStop(trip, {{"place_id", temple}, {"slot_id", lunch}, {"order", 2}});
    addStop(trip, {{"place_id", cafe}, {"day_number", 0}});
    addStop(trip, {{"place_id", museum}, {"day_number", 3}, {"is_backup", true},
                   {"arrival_place_id", parking}, {"order", 4}});
    db::Session s(server().db());
    // Filtering by place is enough to hit a single row because temple is used by just one stop.
    // Adding another temple stop would give that one a transit leg too.
    model::exec(s, "UPDATE trip_stops SET transit_from_prev = ?, transit_mode_override = ? "
                   "WHERE trip_id = ? AND place_id = ?",
                {std::string(R"({"mode":"walk","duration_min":12})"), "walk", trip, temple});
    return trip;
  }
};

// Besides the content, this pins the document's form: which keys appear, what is left out, and how
// the lists are ordered.
TEST_P(TripTransfer, ExportWritesTheDocumentInOrder) {
  const std::string trip = plannedTrip();
  const auto doc = exportDoc(trip);
  EXPECT_EQ(keysOf(doc),
            (std::vector<std::string>{"version", "trip", "slots", "places", "trip_places"}));
  EXPECT_EQ(doc.at("version"), 1);
  const auto& header = doc.at("trip").as_object();
  auto headerKeys = keysOf(header);
  // origin_server_id is optional. When it is missing it is appended to the list of found keys, so
  // one expectation covers both forms; when it is present it must come last by itself.
  if (!header.contains("origin_server_id")) headerKeys.push_back("origin_server_id");
  EXPECT_EQ(headerKeys, (std::vector<std::string>{"title", "destination", "start_date", "end_date",
                                                  "status", "uid", "origin_server_id"}));
  EXPECT_EQ(header.at("start_date"), "2026-05-01T00:00:00Z");
  EXPECT_EQ(header.at("status"), "planning");
  ASSERT_EQ(doc.at("slots").as_array().size(), 1u);
  EXPECT_EQ(keysOf(doc.at("slots").at(0).as_object()),
            (std::vector<std::string>{"id", "trip_id", "day_number", "slot_type", "start_time",
                                      "end_time", "order", "created_at"}));
  // Places in first use: each stop's place, then its arrival place.
  std::vector<std::string> placeIds;
  for (const auto& p : doc.at("places").as_array()) placeIds.emplace_back(p.at("id").as_string());
  // The expected list is rebuilt from the stops: for each one its place, then its arrival place,
  // skipping ids already seen. Museum, which two stops use, must therefore appear once, leaving
  // four ids.
  std::vector<std::string> expected;
  for (const auto& tp : doc.at("trip_places").as_array()) {
    for (const char* key : {"place_id", "arrival_place_id"}) {
      // The key is absent, not null, when a stop has no arrival place, and at() would throw on it.
      if (!tp.as_object().contains(key)) continue;
      std::string id(tp.at(key).as_string());
      if (std::find(expected.begin(), expected.end(), id) == expected.end()) expected.push_back(id);
    }
  }
  EXPECT_EQ(placeIds, expected);
  EXPECT_EQ(placeIds.size(), 4u);
  // Trip places by their own order alone.
  long long last = -1;
  // Starting from -1 lets the first order be 0. Equal neighbours are accepted, since stops in
  // different containers may share an order.
  for (const auto& tp : doc.at("trip_places").as_array()) {
    EXPECT_GE(tp.at("order").as_int64(), last);
    last = tp.at("order").as_int64();
    // A stop refers to its slot by slot_id alone; the slot's fields belong in the "slots" list.
    EXPECT_FALSE(tp.as_object().contains("slot"));
  }

  const std::string empty = makeTrip("2026-05-01", "2026-05-01");
  const auto bare = exportDoc(empty);
  // A trip without stops exports "places" as null but the other two lists as empty arrays. The
  // difference is part of the format, so a reader must accept null here.
  EXPECT_TRUE(bare.at("places").is_null());
  EXPECT_EQ(bare.at("slots"), json::array{});
  EXPECT_EQ(bare.at("trip_places"), json::array{});

  // Someone outside the group is told that the trip doesn't exist, not that access is denied.
  auto res = call("GET", "/api/trips/" + trip + "/export", nullptr, outsider.token);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.json().at("error"), "trip not found");
}

TEST_P(TripTransfer, RoundTripIntoTheSameGroupReusesEveryPlace) {
  const std::string trip = plannedTrip();
  const auto doc = exportDoc(trip);
  auto res = import(doc);
  ASSERT_EQ(res.status, 201) << res.body;
  const auto answer = res.json().as_object();
  EXPECT_EQ(keysOf(answer),
            (std::vector<std::string>{"dates_assigned", "id", "places_reused", "places_total"}));
  // The counts are of distinct places, not of uses: museum serves two stops but counts once.
  EXPECT_EQ(answer.at("places_reused"), 4);
  EXPECT_EQ(answer.at("places_total"), 4);
  // The document already has a start and an end date, so the import has none to assign.
  EXPECT_EQ(answer.at("dates_assigned"), false);
  const std::string copy(answer.at("id").as_string());
  EXPECT_NE(copy, trip);

  const auto again = exportDoc(copy);
  // The header is compared whole, so the copy keeps the uid of the original even though its own id
  // is new.
  EXPECT_EQ(again.at("trip"), doc.at("trip"));
  EXPECT_EQ(shape(again), shape(doc));
  EXPECT_NE(again.at("slots").at(0).at("id"), doc.at("slots").at(0).at("id"));
  // Stop ids must be renewed as well. Rows are compared as sets because a single id carried over
  // would be wrong at whatever position it stood.
  std::set<std::string> oldStops, newStops;
  for (const auto& tp : doc.at("trip_places").as_array()) oldStops.emplace(tp.at("id").as_string());
  for (const auto& tp : again.at("trip_places").as_array()) newStops.emplace(tp.at("id").as_string());
  for (const auto& id : newStops) EXPECT_FALSE(oldStops.count(id)) << id;
  // The checks in the loop run only for stops with a transit leg. Without this flag an import that
  // lost the leg would pass unnoticed.
  bool transit = false;
  for (const auto& tp : again.at("trip_places").as_array()) {
    if (tp.as_object().contains("transit_from_prev")) {
      transit = true;
      // The leg was stored as JSON text but has to come back as an object. Boost.JSON ignores key
      // order when comparing objects, so only the members count.
      EXPECT_EQ(tp.at("transit_from_prev"), (json::object{{"mode", "walk"}, {"duration_min", 12}}));
      EXPECT_EQ(tp.at("transit_mode_override"), "walk");
    }
  }
  EXPECT_TRUE(transit);
  // Still the four places the group had before: reuse must not add rows.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM places WHERE group_id = ?", group), 4);
  auto got = call("GET", "/api/trips/" + copy).json();
  EXPECT_EQ(got.at("group_id"), group.c_str());
}

TEST_P(TripTransfer, ImportIntoAnotherGroupCopiesThePlaces) {
  const std::string trip = plannedTrip();
  const auto doc = exportDoc(trip);
  joinGroup(member.id, otherGroup);
  auto res = import(doc, "?group_id=" + otherGroup);
  ASSERT_EQ(res.status, 201) << res.body;
  EXPECT_EQ(res.json().at("places_reused"), 0);
  EXPECT_EQ(res.json().at("places_total"), 4);
  const std::string copy(res.json().at("id").as_string());
  // None of the four places is reused, so four rows are added to the one that otherGroup already
  // had.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM places WHERE group_id = ?", otherGroup), 5);
  const auto again = exportDoc(copy);
  // The copies must have ids of their own and belong to the target group. A copied trip that kept
  // pointing to the first group's places would be caught here.
  std::set<std::string> original{museum, temple, cafe, parking};
  for (const auto& p : again.at("places").as_array()) {
    EXPECT_FALSE(original.count(std::string(p.at("id").as_string())));
    EXPECT_EQ(p.at("group_id"), otherGroup.c_str());
  }
  EXPECT_EQ(again.at("trip_places").as_array().size(), 4u);
  EXPECT_EQ(again.at("slots").as_array().size(), 1u);

  // The document's own group_id wins over the query's.
  json::object inDoc = doc;
  inDoc["group_id"] = group;
  res = import(inDoc, "?group_id=" + otherGroup);
  ASSERT_EQ(res.status, 201) << res.body;
  EXPECT_EQ(res.json().at("places_reused"), 4);
}

TEST_P(TripTransfer, UndatedDocumentsGetDaysAndStrayRowsLandOnTheShortlist) {
  const std::string today = formatDate(now());
  json::array places{json::object{{"id", "p1"}, {"name", "Shrine"}, {"lat", 1}, {"lng", 2}},
                     json::object{{"id", "p2"}, {"name", "Bridge"}, {"lat", 3}, {"lng", 4},
                                  {"status", ""}, {"metadata", json::object{{"k", "v"}}}}};
  // A single stop on day 4 forces a trip of at least four days, so the end must be three days
  // after the start.
  json::array reachDay4{json::object{{"place_id", "p1"}, {"day_number", 4}}};
  // With only a start of July 10 the end becomes July 13; with no dates the trip starts today and
  // ends 72 hours later. A document whose only stop is on day 0, the shortlist, needs no days and
  // stays undated, which an empty start stands for here.
  struct Case {
    std::string name;
    json::object trip;
    json::array tripPlaces;
    bool assigned;
    std::string start, end;
  } cases[] = {
      {"undated", {{"title", "A"}}, reachDay4, true, today, formatDate(now() + std::chrono::hours(72))},
      {"start only", {{"title", "B"}, {"start_date", "2026-07-10T15:00:00+09:00"}}, reachDay4, true,
       "2026-07-10", "2026-07-13"},
      {"no days", {{"title", "C"}}, json::array{json::object{{"place_id", "p1"}, {"day_number", 0}}},
       false, "", ""},
  };
  for (const auto& k : cases) {
    auto res = import(json::object{{"trip", k.trip}, {"places", places}, {"trip_places", k.tripPlaces}});
    ASSERT_EQ(res.status, 201) << k.name << res.body;
    EXPECT_EQ(res.json().at("dates_assigned"), k.assigned) << k.name;
    auto trip = call("GET", "/api/trips/" + std::string(res.json().at("id").as_string())).json();
    if (k.start.empty()) {
      EXPECT_TRUE(trip.at("start_date").is_null()) << k.name;
    } else {
      EXPECT_EQ(trip.at("start_date"), (k.start + "T00:00:00Z").c_str()) << k.name;
      EXPECT_EQ(trip.at("end_date"), (k.end + "T00:00:00Z").c_str()) << k.name;
    }
  }

  // A 3-day trip: the slot on day 5 is dropped and its stop goes to the shortlist, as does the
  // day-0 stop; an arrival place missing from the document is dropped.
  auto res = import(json::object{
      {"trip", {{"title", "D"}, {"start_date", "2026-05-01T00:00:00Z"}, {"end_date", "2026-05-03T00:00:00Z"}}},
      {"places", places},
      {"slots", json::array{json::object{{"id", "s5"}, {"day_number", 5}, {"slot_type", "lunch"}},
                            json::object{{"id", "s2"}, {"day_number", 2}, {"slot_type", "dinner"},
                                         {"start_time", "18:00"}, {"order", 3}}}},
      {"trip_places", json::array{
           json::object{{"place_id", "p1"}, {"slot_id", "s5"}, {"day_number", 5}},
           json::object{{"place_id", "p2"}, {"day_number", 0}, {"order", 7}},
           json::object{{"place_id", "p2"}, {"slot_id", "s2"}, {"day_number", 2},
                        {"arrival_place_id", "gone"}, {"departure_place_id", "p1"}},
           json::object{{"place_id", "unknown"}, {"day_number", 1}}}}});
  ASSERT_EQ(res.status, 201) << res.body;
  // Only the two places listed in the document count; the ids "gone" and "unknown", which stops
  // merely mention, do not.
  EXPECT_EQ(res.json().at("places_total"), 2);
  const std::string trip(res.json().at("id").as_string());
  auto rows = listStops(trip);
  // Four stops were sent and three remain. A stop whose own place is unknown is dropped entirely,
  // while an unknown arrival place costs a stop only that field.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("container_kind"), "shortlist");
  EXPECT_EQ(rows[1].at("container_kind"), "shortlist");
  EXPECT_EQ(rows[2].at("slot_type"), "dinner");
  EXPECT_EQ(rows[2].at("slot_start_time"), "18:00");
  EXPECT_EQ(rows[2].at("slot_order"), 3);
  EXPECT_EQ(rows[2].at("day_number"), 2);
  EXPECT_FALSE(rows[2].as_object().contains("arrival_place_id"));
  // The departure place p1 is in the document, so it survives the import next to the dropped
  // arrival place.
  EXPECT_EQ(rows[2].at("departure_place_name"), "Shrine");
  // Only the dinner slot on day 2 becomes a block; the one on day 5 lies past the end of the trip.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ? AND kind = 'block'", trip), 1);
  auto bridge = call("GET", "/api/places/" + std::string(rows[2].at("place_id").as_string())).json();
  // The document gave this place an empty status and no source at all; both are filled with
  // defaults.
  EXPECT_EQ(bridge.at("status"), "active");
  EXPECT_EQ(bridge.at("source"), "manual");
  EXPECT_EQ(bridge.at("metadata"), (json::object{{"k", "v"}}));
}

TEST_P(TripTransfer, BadDocumentsAreRefusedAndLeaveNothingBehind) {
  // This user is put in no group, so an import without a group_id has nowhere to go.
  const std::string noGroupToken = server().createUserWithToken("member");
  const std::string noGroup =
      "you don't currently belong to any group, so you can't import a trip — ask an admin or "
      "sharer to add you to a group first";
  // A valid header, so that each case using it is refused for the one thing wrong with it.
  const json::object dated{{"title", "Bad"}, {"start_date", "2026-05-01"}, {"end_date", "2026-05-02"}};
  // The name "Orphan" occurs only in the refused documents, which lets the last check search for
  // it across all groups.
  const json::array onePlace{json::object{{"id", "p1"}, {"name", "Orphan"}, {"lat", 9}, {"lng", 9}}};
  // The two length cases reach the limit differently: 2026-01-01 to 2030-01-01 spans 1462 days by
  // its dates, while the undated document would have to stretch to day 1000000. The negative day
  // is answered with 500, and even then neither the trip nor its place may remain.
  struct Case {
    std::string name;
    json::value body;
    std::string query, token;
    int status;
    std::string error;
  } cases[] = {
      {"not an object", json::array{}, "", "", 400, "invalid request body"},
      {"newer version", json::object{{"version", 2}, {"trip", {{"title", "x"}}}}, "", "", 400,
       "this trip was exported from a newer version of Wandeloom (payload version 2, this server "
       "supports up to 1) — update this backend before importing it"},
      {"version text", json::object{{"version", "1"}, {"trip", {{"title", "x"}}}}, "", "", 400,
       "invalid request body"},
      {"no trip", json::object{}, "", "", 400, "trip title is required"},
      {"blank title", json::object{{"trip", {{"title", " \t"}}}}, "", "", 400, "trip title is required"},
      {"places not a list", json::object{{"trip", dated}, {"places", json::object{}}}, "", "", 400,
       "invalid request body"},
      {"bad date", json::object{{"trip", {{"title", "x"}, {"start_date", "soon"}}}}, "", "", 400,
       "invalid request body"},
      {"foreign group", json::object{{"trip", dated}, {"group_id", otherGroup}}, "", "", 404,
       "group not found"},
      {"foreign group by query", json::object{{"trip", dated}}, "?group_id=" + otherGroup, "", 404,
       "group not found"},
      {"no group at all", json::object{{"trip", dated}}, "", noGroupToken, 400, noGroup},
      {"too long", json::object{{"trip", {{"title", "x"}, {"start_date", "2026-01-01"}, {"end_date", "2030-01-01"}}}},
       "", "", 400, "a trip cannot be longer than 1000 days"},
      {"days beyond reason",
       json::object{{"trip", {{"title", "x"}}}, {"places", onePlace},
                    {"trip_places", json::array{json::object{{"place_id", "p1"}, {"day_number", 1000000}}}}},
       "", "", 400, "a trip cannot be longer than 1000 days"},
      {"negative day",
       json::object{{"trip", dated}, {"places", onePlace},
                    {"trip_places", json::array{json::object{{"place_id", "p1"}, {"day_number", -1}}}}},
       "", "", 500, "failed to import trip"},
  };
  // The count is compared with its value before the loop, so the test doesn't depend on how many
  // trips the member starts with.
  const long long trips = scalar("SELECT COUNT(*) FROM trips WHERE user_id = ?", member.id);
  for (const auto& k : cases) {
    auto res = import(k.body, k.query, k.token);
    EXPECT_EQ(res.status, k.status) << k.name << ": " << res.body;
    EXPECT_EQ(res.json().at("error"), k.error.c_str()) << k.name;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trips WHERE user_id = ?", member.id), trips);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM places WHERE name = ?", "Orphan"), 0);
}

// A document above the ordinary 1 MiB body limit is still a trip.
TEST_P(TripTransfer, LargeDocumentsImport) {
  json::array places;
  json::array tripPlaces;
  // 300 places with 8000 bytes of notes each make at least 2,400,000 bytes, above the 2 MiB
  // (2,097,152 bytes) asserted below. Shorter notes or fewer places could bring the document under
  // it.
  const std::string notes(8000, 'n');
  for (int i = 0; i < 300; ++i) {
    const std::string id = "p" + std::to_string(i);
    places.push_back(json::object{{"id", id}, {"name", "Place " + std::to_string(i)},
                                  {"lat", 10 + i * 0.001}, {"lng", 20}, {"notes", notes}});
    // Only the first 50 places get a stop, alternating between days 1 and 2. The other 250 are
    // still counted as imported places.
    if (i < 50) tripPlaces.push_back(json::object{{"place_id", id}, {"day_number", 1 + i % 2}, {"order", i}});
  }
  const json::object doc{{"trip", {{"title", "Big"}, {"start_date", "2026-05-01"}, {"end_date", "2026-05-02"}}},
                         {"places", places}, {"trip_places", tripPlaces}};
  ASSERT_GT(json::serialize(doc).size(), 2u << 20);
  auto res = import(doc);
  // The body is cut so that a failure doesn't flood the test log.
  ASSERT_EQ(res.status, 201) << res.body.substr(0, 200);
  EXPECT_EQ(res.json().at("places_total"), 300);
  EXPECT_EQ(listStops(std::string(res.json().at("id").as_string())).size(), 50u);
}

// A generated document: `places` places (ids p0…, every third with a Google place id, every
// 25th repeating the one before it under another id, by Google id or by name and position),
// `stops` stops with distinct orders over the trip's 12 days and its shortlist, a lunch block
// on every day, and `slots` slots in all (the ones past day 12 dropped on import).
json::object generatedDocument(int places, int stops, int slots = 12) {
  json::array ps, tps, ss;
  ps.reserve(places);
  for (int i = 0; i < places; ++i) {
    // Place 24 takes the name and position of 23, place 49 those of 48, and so on. 300 places
    // therefore hold 12 repeats, 50 hold 2.
    const int same = i % 25 == 24 ? i - 1 : i;
    json::object p{{"id", "p" + std::to_string(i)}, {"name", "Generated " + std::to_string(same)},
                   {"lat", 10 + same * 0.001}, {"lng", 20 - same * 0.001}, {"category", "cafe"},
                   {"metadata", json::object{{"n", i}}}};
    // The second condition makes sure that each renamed repeat shares a Google id with its
    // predecessor. Place 98 is not a multiple of 3, yet both 98 and 99 need "g98", because the new
    // name of 99 leaves nothing else to match by. Places 23 and 24 get no Google id and must match
    // by name and position.
    if (same % 3 == 0 || same % 50 == 48) p["google_place_id"] = "g" + std::to_string(same);
    if (i % 50 == 49) p["name"] = "Renamed " + std::to_string(i);  // same Google id, new name
    ps.push_back(std::move(p));
  }
  ss.reserve(slots);
  for (int d = 1; d <= slots; ++d) {
    ss.push_back(json::object{{"id", "s" + std::to_string(d)}, {"day_number", d},
                              {"slot_type", "lunch"}, {"start_time", "12:00"}, {"order", d % 3}});
  }
  tps.reserve(stops);
  // Checking places first keeps the remainders below from dividing by zero when there are no
  // places.
  for (int k = 0; places > 0 && k < stops; ++k) {
    // The remainder runs from 0 to 12, one value for the shortlist and one for each of the trip's
    // 12 days.
    const int day = k % 13;  // 0: the shortlist
    json::object tp{{"place_id", "p" + std::to_string(k % places)}, {"day_number", day},
                    {"order", k}, {"is_backup", k % 7 == 0},
                    {"personal_notes", "n" + std::to_string(k)}};
    // Slot ids follow the day number, so stop 4 goes into "s4". Callers that ask for many stops
    // need at least 12 slots, or some stops would name a slot that isn't there.
    if (day > 0 && k % 4 == 0) tp["slot_id"] = "s" + std::to_string(day);
    if (k % 5 == 0) tp["arrival_place_id"] = "p" + std::to_string((k * 7) % places);
    if (k % 11 == 0) tp["transit_from_prev"] = json::object{{"mode", "walk"}, {"minutes", k}};
    tps.push_back(std::move(tp));
  }
  return {{"version", 1},
          {"trip", {{"title", "Generated"}, {"start_date", "2026-06-01T00:00:00Z"},
                    {"end_date", "2026-06-12T00:00:00Z"}, {"status", "planning"}}},
          {"slots", std::move(ss)},
          {"places", std::move(ps)},
          {"trip_places", std::move(tps)}};
}

// An export with the ids an import renews replaced by what they name: places by their
// fields, slots by their fields, in document order.
json::object comparable(const json::object& doc) {
  // Both maps go from an id to the object without its renewed fields. They are filled before the
  // stops are read, so each reference can be replaced by the object it names.
  std::map<std::string, json::object> places, slots;
  // The object is taken by value, so the document passed in stays untouched. Erasing an absent key
  // does nothing, and any change in key order is harmless because Boost.JSON compares objects
  // regardless of it.
  auto bare = [](json::object o, std::initializer_list<const char*> keys) {
    for (const char* k : keys) o.erase(k);
    return o;
  };
  for (const auto& p : doc.at("places").as_array()) {
    places[std::string(p.at("id").as_string())] =
        bare(p.as_object(), {"id", "group_id", "created_at", "updated_at"});
  }
  for (const auto& s : doc.at("slots").as_array()) {
    slots[std::string(s.at("id").as_string())] = bare(s.as_object(), {"id", "trip_id", "created_at"});
  }
  json::array tps;
  for (const auto& v : doc.at("trip_places").as_array()) {
    json::object tp = bare(v.as_object(), {"id", "trip_id", "created_at"});
    for (const char* k : {"place_id", "arrival_place_id", "departure_place_id"}) {
      // at() throws if a stop names a place missing from the list, so an incomplete export fails
      // instead of comparing equal.
      if (tp.contains(k)) tp[k] = places.at(std::string(tp.at(k).as_string()));
    }
    if (tp.at("slot_id").is_string()) tp["slot_id"] = slots.at(std::string(tp.at("slot_id").as_string()));
    tps.push_back(std::move(tp));
  }
  json::array ps, ss;
  for (const auto& p : doc.at("places").as_array()) ps.push_back(places.at(std::string(p.at("id").as_string())));
  for (const auto& s : doc.at("slots").as_array()) ss.push_back(slots.at(std::string(s.at("id").as_string())));
  return {{"trip", doc.at("trip")}, {"slots", ss}, {"places", ps}, {"trip_places", tps}};
}

// A few hundred places and stops: what one import writes, its export writes back unchanged,
// whether the places are new to the group, repeated within the document, or reused.
TEST_P(TripTransfer, MidSizedDocumentsRoundTripUnchanged) {
  // 14 slots on a 12-day trip: s13 and s14 are dropped, leaving the 12 expected below.
  const json::object generated = generatedDocument(300, 600, 14);
  auto res = import(generated);
  ASSERT_EQ(res.status, 201) << res.body;
  // Every 25th place repeats the one before; of those, every 50th only by its Google id.
  EXPECT_EQ(res.json().at("places_reused"), 12);
  const auto first = exportDoc(std::string(res.json().at("id").as_string()));
  EXPECT_EQ(first.at("trip_places").as_array().size(), 600u);
  EXPECT_EQ(first.at("slots").as_array().size(), 12u);
  EXPECT_EQ(first.at("places").as_array().size(), 288u);

  res = import(first);
  ASSERT_EQ(res.status, 201) << res.body;
  EXPECT_EQ(res.json().at("places_reused"), 288);
  const auto again = exportDoc(std::string(res.json().at("id").as_string()));
  // Place ids are compared too, which works only because this import stays in the same group.
  EXPECT_EQ(again.at("places"), first.at("places"));  // the very same places
  EXPECT_EQ(comparable(again), comparable(first));

  joinGroup(member.id, otherGroup);
  res = import(first, "?group_id=" + otherGroup);
  ASSERT_EQ(res.status, 201) << res.body;
  // The repeats were already merged in the first import, so its export holds 288 distinct places
  // and nothing is left to reuse in the new group.
  EXPECT_EQ(res.json().at("places_reused"), 0);
  EXPECT_EQ(comparable(exportDoc(std::string(res.json().at("id").as_string()))), comparable(first));
}

// Over the limits: refused after reading, before anything is written. Each limit alone.
TEST_P(TripTransfer, OversizedDocumentsAreRefusedBeforeAnyWrite) {
  // Each case goes over one limit by exactly one and keeps the others within bounds. Slots are
  // counted as sent: nearly all of the 20001 lie past day 12 and would be dropped, but the
  // document is still refused.
  struct Case {
    std::string name;
    int places, stops, slots;
  } cases[] = {
      {"places over", 10001, 0, 12},
      {"stops over", 1, 20001, 12},
      {"slots over", 1, 1, 20001},
  };
  const long long trips = scalar("SELECT COUNT(*) FROM trips WHERE user_id = ?", member.id);
  for (const auto& k : cases) {
    auto res = import(generatedDocument(k.places, k.stops, k.slots));
    ASSERT_EQ(res.status, 413) << k.name << ": " << res.body.substr(0, 200);
    EXPECT_EQ(res.json().at("error"),
              "import too large: at most 10000 places, 20000 stops and 20000 slots")
        << k.name;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trips WHERE user_id = ?", member.id), trips);
  // The four places the group starts with, so nothing from the refused documents was stored.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM places WHERE group_id = ?", group), 4);
}

// A document exactly at the limits imports whole; the limits are made small here, since a
// full-size import takes several seconds on a test machine (bench/import_lane.py measures it).
class SmallImportLimits : public TripTransfer {
 protected:
  // The values are places, stops and slots, in the order the error message names them. The tests
  // of this class rely on these exact numbers.
  void configureDeps(handler::Deps& deps) override { deps.importLimits = {50, 100, 20}; }
};

TEST_P(SmallImportLimits, DocumentsAtTheLimitsImportAndOneMoreIsRefused) {
  auto res = import(generatedDocument(50, 100, 20));
  ASSERT_EQ(res.status, 201) << res.body;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trip_stops WHERE trip_id = ?",
                   std::string(res.json().at("id").as_string())),
            100);
  // The four places from the start plus 50 imported, less places 24 and 49, which repeat 23 and
  // 48.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM places WHERE group_id = ?", group), 4 + 50 - 2);
  // Each triple exceeds a single limit by one, so the three are checked separately.
  for (auto [places, stops, slots] : {std::tuple{51, 100, 20}, {50, 101, 20}, {50, 100, 21}}) {
    res = import(generatedDocument(places, stops, slots));
    EXPECT_EQ(res.status, 413) << places << " " << stops << " " << slots;
    EXPECT_EQ(res.json().at("error"), "import too large: at most 50 places, 100 stops and 20 slots");
  }
}

// A client that has gone by the time the document is read gets nothing written for it.
TEST_P(TripTransfer, ImportStopsWhenTheClientHasGone) {
  const std::string body = json::serialize(generatedDocument(3, 3));
  RawConnection conn(server().port());
  // The request is complete, with a Content-Length matching its body, so the server can't reject
  // it as cut off.
  ASSERT_TRUE(conn.send("POST /api/trips/import HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                        member.token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body));
  // Only the sending side is closed. The server sees the client's end of stream, while the test
  // can still read the answer.
  conn.closeWrite();
  // 499 is not a standard HTTP status; it is the code nginx made common for a client that closed
  // its request.
  EXPECT_EQ(conn.readResponse().status, 499);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trips WHERE title = ?", "Generated"), 0);

  // Sending the same document over a connection that stays open shows that the document itself was
  // not the reason nothing was written.
  auto res = import(generatedDocument(3, 3));  // the same, waited for
  EXPECT_EQ(res.status, 201) << res.body;
}

// Each suite needs its own instantiation. SmallImportLimits inherits the helpers of TripTransfer
// but not its tests, so those run only with the ordinary limits.
INSTANTIATE_TEST_SUITE_P(Db, TripTransfer, DatabaseKinds(), DatabaseKindName());
INSTANTIATE_TEST_SUITE_P(Db, SmallImportLimits, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
