// Events through HTTP: storage with upsert by source, the matches near a trip's stops, and
// adding an event to the itinerary.
#include "api_trips/trips_fixture.hpp"
#include "model/trip_member.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

// Metres north of a point along its meridian, where the great-circle distance is exact.
double north(double lat, double meters) { return lat + meters / 111194.92664455874; }

// Kyoto and Osaka lie over 40 km apart and Tokyo far from both, more than the 20 km a search can
// reach, so an event close to one city never matches a stop in another.
constexpr double kKyotoLat = 35.0116, kKyotoLng = 135.7681;
constexpr double kTokyoLat = 35.6812, kTokyoLng = 139.7671;
constexpr double kOsakaLat = 34.6937, kOsakaLng = 135.5023;

// Adds event helpers to the trips fixture. The storage tests use it directly, and EventMatches
// below builds a trip on top of it.
class EventsApi : public TripsApi {
 protected:
  // POST /api/events; returns the event id.
  std::string makeEvent(json::object body, int status = 201) {
    auto res = call("POST", "/api/events", body);
    // The default of 201 stands for a new row; a post that overwrites an event with the same
    // source answers 200.
    EXPECT_EQ(res.status, status) << res.body;
    return std::string(res.json().at("id").as_string());
  }

  // Takes latitude before longitude, unlike makePlace. A null start is sent as an explicit JSON
  // null, while a null end is left out of the body.
  std::string eventAt(const std::string& name, double lat, double lng, const char* start,
                      const char* end = nullptr) {
    json::object o{{"name", name}, {"lat", lat}, {"lng", lng}};
    // Both branches are json::value because the conditional needs one common type and a null char
    // pointer must not be read as a string.
    o["start_time"] = start ? json::value(start) : json::value(nullptr);
    if (end) o["end_time"] = end;
    return makeEvent(o);
  }

  std::vector<std::string> matchNames(const json::array& rows) {
    std::vector<std::string> names;
    for (const auto& r : rows) names.emplace_back(r.at("event").at("name").as_string());
    return names;
  }

  // Makes the database itself fail later inserts into one table, which lets a test break a request
  // halfway. The names are fixed, so a second call on the same database fails.
  void refuseInserts(const std::string& table) {
    db::Session s(server().db());
    if (server().db().isPostgres()) {
      // PostgreSQL triggers call a function, which must exist before CREATE TRIGGER names it.
      model::exec(s, "CREATE FUNCTION refuse_insert() RETURNS trigger AS $$ BEGIN "
                     "RAISE EXCEPTION 'refused'; END; $$ LANGUAGE plpgsql");
      model::exec(s, "CREATE TRIGGER refuse_insert BEFORE INSERT ON " + table +
                         " FOR EACH ROW EXECUTE FUNCTION refuse_insert()");
    } else {
      // SQLite takes the trigger body inline. ABORT undoes just the failing statement and leaves
      // the transaction open, so earlier writes disappear only if the server rolls back.
      model::exec(s, "CREATE TRIGGER refuse_insert BEFORE INSERT ON " + table +
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
  }
};

TEST_P(EventsApi, CreateValidatesAndUpsertsBySource) {
  // A missing and an empty name give the same error, while a value of the wrong type or a time
  // that doesn't parse fails the body as a whole.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"[]", "invalid request body"},
      {R"({"name": ""})", "name is required"},
      {R"({"venue": "Hall"})", "name is required"},
      {R"({"name": "x", "start_time": "tonight"})", "invalid request body"},
      {R"({"name": "x", "lat": "35.1"})", "invalid request body"},
  };
  auto c = client();
  c.setBearer(member.token);
  for (const auto& k : cases) {
    // Sent as raw text, so that the malformed bodies arrive exactly as written.
    auto res = c.post("/api/events", k.body);
    EXPECT_EQ(res.status, 400) << k.body;
    EXPECT_EQ(res.json().at("error"), k.error.c_str()) << k.body;
  }

  auto res = call("POST", "/api/events",
                  json::object{{"name", "Jazz Night"}, {"venue", "Blue Note"},
                               {"lat", 35.1}, {"lng", 135.2},
                               {"start_time", "2026-03-07T20:30:00+09:00"},
                               {"category", "music"}, {"source_url", "https://example.test/jazz"}});
  ASSERT_EQ(res.status, 201) << res.body;
  const auto first = res.json().as_object();
  // Pins the full key list in its order; description and end_time appear although they weren't
  // sent.
  EXPECT_EQ(keysOf(first), (std::vector<std::string>{"id", "name", "description", "venue",
                                                     "image_url", "lat", "lng", "start_time",
                                                     "end_time", "category", "source_id",
                                                     "source_url", "created_at"}));
  // 20:30 at +09:00 is 11:30 UTC, the zone in which times come back.
  EXPECT_EQ(first.at("start_time"), "2026-03-07T11:30:00Z");
  EXPECT_TRUE(first.at("end_time").is_null());

  // The same source again: the stored event is overwritten, the missing position reset.
  res = call("POST", "/api/events",
             json::object{{"name", "Jazz Night (late show)"}, {"lat", 35.5},
                          {"source_url", "https://example.test/jazz"}});
  ASSERT_EQ(res.status, 200) << res.body;
  const auto second = res.json().as_object();
  EXPECT_EQ(second.at("id"), first.at("id"));
  EXPECT_EQ(second.at("name"), "Jazz Night (late show)");
  // A latitude without a longitude is no position, so lat is dropped although it was sent, and the
  // pair from the first post is gone too.
  EXPECT_FALSE(second.contains("lat"));
  EXPECT_FALSE(second.contains("lng"));
  // Fields left out of a repeated post are emptied: venue becomes an empty string and start_time
  // null. PUT, in contrast, keeps what it isn't given.
  EXPECT_EQ(second.at("venue"), "");
  EXPECT_TRUE(second.at("start_time").is_null());

  // Without a source every post is a new event.
  makeEvent({{"name", "Market"}});
  makeEvent({{"name", "Market"}});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM events WHERE source_url = ?", "https://example.test/jazz"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM events WHERE name = ?", "Market"), 2);
}

TEST_P(EventsApi, ListFiltersOrdersAndPages) {
  // Years far in the past and future keep the upcoming filter independent of the day the test
  // runs.
  makeEvent({{"name", "Future fair"}, {"category", "fair"}, {"start_time", "2099-06-01T10:00:00Z"}});
  makeEvent({{"name", "Past fair"}, {"category", "fair"}, {"start_time", "2001-06-01T10:00:00Z"}});
  makeEvent({{"name", "Future gig"}, {"category", "music"}, {"start_time", "2098-06-01T10:00:00Z"}});
  makeEvent({{"name", "Undated"}, {"category", "music"}});
  // Rows come by start time with undated ones last, and an undated event isn't upcoming. total
  // counts the filtered rows before paging: limit=2 with page=2 skips two rows and returns the
  // other two, yet total stays 4. limit=-1 with page=0 returns all four rows and echoes both
  // values unchanged.
  struct Case {
    std::string query;
    long long total;
    std::vector<std::string> names;
    long long page, limit;
  } cases[] = {
      {"", 4, {"Past fair", "Future gig", "Future fair", "Undated"}, 1, 20},
      {"?upcoming=true", 2, {"Future gig", "Future fair"}, 1, 20},
      {"?category=fair", 2, {"Past fair", "Future fair"}, 1, 20},
      {"?category=fair&upcoming=1", 1, {"Future fair"}, 1, 20},
      {"?limit=2&page=2", 4, {"Future fair", "Undated"}, 2, 2},
      {"?limit=-1&page=0", 4, {"Past fair", "Future gig", "Future fair", "Undated"}, 0, -1},
      {"?category=none", 0, {}, 1, 20},
  };
  for (const auto& k : cases) {
    auto res = call("GET", "/api/events" + k.query);
    ASSERT_EQ(res.status, 200) << k.query;
    const auto o = res.json().as_object();
    EXPECT_EQ(keysOf(o), (std::vector<std::string>{"data", "limit", "page", "total"}));
    EXPECT_EQ(o.at("total"), k.total) << k.query;
    EXPECT_EQ(o.at("page"), k.page) << k.query;
    EXPECT_EQ(o.at("limit"), k.limit) << k.query;
    std::vector<std::string> names;
    for (const auto& e : o.at("data").as_array()) names.emplace_back(e.at("name").as_string());
    EXPECT_EQ(names, k.names) << k.query;
  }
}

TEST_P(EventsApi, UpdateChangesGivenFieldsAndDeleteRemoves) {
  const std::string id = makeEvent({{"name", "Parade"}, {"venue", "Main St"}, {"lat", 1.5},
                                    {"lng", 2.5}, {"start_time", "2026-05-01T10:00:00Z"}});
  // A null venue counts as not given and leaves Main St in place; lng is absent and keeps 2.5
  // while lat changes alone.
  auto res = call("PUT", "/api/events/" + id, json::object{{"lat", 3.5}, {"venue", nullptr},
                                                           {"end_time", "2026-05-01T12:00:00Z"}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto e = res.json().as_object();
  EXPECT_EQ(e.at("lat"), 3.5);
  EXPECT_EQ(e.at("lng"), 2.5);
  EXPECT_EQ(e.at("venue"), "Main St");
  EXPECT_EQ(e.at("name"), "Parade");
  EXPECT_EQ(e.at("end_time"), "2026-05-01T12:00:00Z");

  const std::string missing = crypto::uuidV4();
  // An id that isn't a UUID gets the same 404 as an unknown one, not a 400 or a server error.
  for (const std::string& target : {missing, std::string("not-a-uuid")}) {
    res = call("PUT", "/api/events/" + target, json::object{{"name", "x"}});
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.json().at("error"), "event not found");
  }
  res = call("PUT", "/api/events/" + id, json::object{{"name", 5}});
  EXPECT_EQ(res.status, 400);

  EXPECT_EQ(call("DELETE", "/api/events/" + id).status, 204);
  // Deleting again answers 404, which also shows that the row is gone.
  res = call("DELETE", "/api/events/" + id);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.json().at("error"), "event not found");
}

// Stops in two cities, Kyoto on day 1 and Tokyo on day 3, and an alternative in Osaka.
class EventMatches : public EventsApi {
 protected:
  void SetUp() override {
    EventsApi::SetUp();
    // makePlace takes longitude before latitude, the reverse of eventAt.
    kyoto = makePlace(group, "Kyoto station", "train_station", kKyotoLng, kKyotoLat);
    tokyo = makePlace(group, "Tokyo station", "train_station", kTokyoLng, kTokyoLat);
    osaka = makePlace(group, "Osaka castle", "attraction", kOsakaLng, kOsakaLat);
    trip = makeTrip("2026-05-01", "2026-05-03");
    addStop(trip, {{"place_id", kyoto}, {"day_number", 1}});
    addStop(trip, {{"place_id", tokyo}, {"day_number", 3}});
    // is_backup marks the alternative; events near it must not match, which Castle fair checks
    // below.
    addStop(trip, {{"place_id", osaka}, {"day_number", 2}, {"is_backup", true}});
  }
  // query is appended behind trip_id, so it must be empty or start with an ampersand.
  json::array matches(const std::string& query) {
    auto res = call("GET", "/api/events/matches?trip_id=" + trip + query);
    EXPECT_EQ(res.status, 200) << res.body;
    auto o = res.json().as_object();
    EXPECT_EQ(keysOf(o), (std::vector<std::string>{"data", "total"}));
    EXPECT_EQ(o.at("total"), static_cast<long long>(o.at("data").as_array().size()));
    return o.at("data").as_array();
  }
  std::string kyoto, tokyo, osaka, trip;
};

TEST_P(EventMatches, EventsDuringTheTripNearItsStopsScoreByDistance) {
  // Starts before the trip but ends on its first day, so the two overlap. The half metre in the
  // offsets keeps distances clear of whole numbers, where a tiny rounding error could change the
  // truncated result: 10.5 is reported as 10.
  eventAt("Early bird", north(kKyotoLat, 10.5), kKyotoLng, "2026-04-29T10:00:00Z",
          "2026-05-01T12:00:00Z");
  // 22:30 on the last date still counts, so the end date is included to its end.
  eventAt("Tokyo night market", north(kTokyoLat, 200.5), kTokyoLng, "2026-05-03T22:30:00Z");
  eventAt("Tea ceremony", north(kKyotoLat, 999.5), kKyotoLng, "2026-05-02T09:00:00Z");
  eventAt("Gion walk", north(kKyotoLat, 3000.5), kKyotoLng, "2026-05-01T18:00:00Z");
  eventAt("Edge of town", north(kKyotoLat, 4999.5), kKyotoLng, "2026-05-02T18:00:00Z");
  // 15 km is outside the default 5 km; this one shows up only with the larger radius further down.
  eventAt("Hills", north(kKyotoLat, 15000.5), kKyotoLng, "2026-05-02T18:00:00Z");
  // Never matched: after the last date, over before the first, undated, beside the
  // alternative only, without a position.
  eventAt("Next morning", north(kTokyoLat, 50), kTokyoLng, "2026-05-04T00:30:00Z");
  eventAt("Last week", north(kKyotoLat, 50), kKyotoLng, "2026-04-28T10:00:00Z",
          "2026-04-30T23:59:00Z");
  eventAt("Someday", north(kKyotoLat, 50), kKyotoLng, nullptr);
  // 100 m from Osaka castle but over 40 km from the Kyoto stop, so only the alternative could
  // match it.
  eventAt("Castle fair", north(kOsakaLat, 100), kOsakaLng, "2026-05-02T10:00:00Z");
  makeEvent({{"name", "Nowhere"}, {"start_time", "2026-05-02T10:00:00Z"}});

  auto rows = matches("");
  EXPECT_EQ(matchNames(rows), (std::vector<std::string>{"Early bird", "Tokyo night market",
                                                        "Tea ceremony", "Gion walk",
                                                        "Edge of town"}));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(keysOf(rows[0].as_object()), (std::vector<std::string>{"event", "distance_m",
                                                                   "nearest_place_name",
                                                                   "day_number", "score"}));
  // Up to 1 km the score is 10, and these values fit an even fall from there to 0 at the radius:
  // with 5000 m, 3000.5 m gives 10 * (5000 - 3000.5) / 4000 = 4.999 and 4999.5 m gives 0.001, both
  // within the 0.01 tolerance. day counts from the start date, so 2026-05-02 is day 2; Early bird
  // began before the trip and has none.
  struct Expect {
    long long distance;
    const char* place;
    std::optional<long long> day;
    double score;
  } expected[] = {{10, "Kyoto station", std::nullopt, 10},
                  {200, "Tokyo station", 3, 10},
                  {999, "Kyoto station", 2, 10},
                  {3000, "Kyoto station", 1, 5},
                  {4999, "Kyoto station", 2, 0}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(r.at("distance_m"), expected[i].distance) << i;
    EXPECT_EQ(r.at("nearest_place_name"), expected[i].place) << i;
    if (expected[i].day) {
      EXPECT_EQ(r.at("day_number"), *expected[i].day) << i;
    } else {
      EXPECT_TRUE(r.at("day_number").is_null()) << i;
    }
    EXPECT_NEAR(r.at("score").to_number<double>(), expected[i].score, 0.01) << i;
  }

  // The radius: unusable values fall back to 5 km, large ones stop at 20 km, and up to one
  // kilometre every match scores 10.
  struct Radius {
    std::string query;
    std::size_t count;
  } radii[] = {{"&radius=0", 5}, {"&radius=-5", 5}, {"&radius=abc", 5},
               {"&radius=50000", 6}, {"&radius=14000", 5}, {"&radius=800", 2}};
  // 50000 is cut to 20000 m, which lets in Hills at 15000.5 m; 14000 doesn't reach it. 800 leaves
  // Early bird at 10.5 m and the Tokyo market at 200.5 m.
  for (const auto& k : radii) EXPECT_EQ(matches(k.query).size(), k.count) << k.query;
  for (const auto& r : matches("&radius=800")) EXPECT_EQ(r.at("score"), 10);
}

TEST_P(EventMatches, AccessAndTripsWithoutDatesOrStops) {
  auto res = call("GET", "/api/events/matches");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.json().at("error"), "trip_id is required");
  // A trip the caller can't see answers like one that doesn't exist.
  res = call("GET", "/api/events/matches?trip_id=" + trip, nullptr, outsider.token);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.json().at("error"), "trip not found");

  // This event would match the main trip, so the empty answers below come from the missing stops
  // or start date, not from a lack of events.
  eventAt("Nearby", north(kKyotoLat, 10), kKyotoLng, "2026-05-01T10:00:00Z");
  const std::string empty = makeTrip("2026-05-01", "2026-05-03");
  res = call("GET", "/api/events/matches?trip_id=" + empty);
  EXPECT_EQ(res.body, R"({"data":[],"total":0})");
  {
    db::Session s(server().db());
    // The end date stays set; a missing start date alone is enough for an empty answer.
    model::exec(s, "UPDATE trips SET start_date = NULL WHERE id = ?", {trip});
  }
  res = call("GET", "/api/events/matches?trip_id=" + trip);
  EXPECT_EQ(res.body, R"({"data":[],"total":0})");
}

TEST_P(EventMatches, AddToTripPutsABlockAndStopOnTheEventsDay) {
  const std::string jazz =
      makeEvent({{"name", "Jazz Night"}, {"venue", "Blue Note"}, {"lat", kTokyoLat},
                 {"lng", kTokyoLng}, {"start_time", "2026-05-03T20:30:00Z"},
                 {"end_time", "2026-05-03T23:05:00Z"}, {"source_url", "https://example.test/jazz"}});
  // Has no date, so day_number from the request decides. The event after it has a date outside the
  // trip and needs day_number too.
  const std::string market = makeEvent({{"name", "Flea market"}});
  const std::string later = makeEvent({{"name", "Later"}, {"start_time", "2026-06-01T10:00:00Z"}});

  // The event's own day wins over the requested one.
  auto res = call("POST", "/api/events/" + jazz + "/add-to-trip",
                  json::object{{"trip_id", trip}, {"day_number", 1}});
  ASSERT_EQ(res.status, 200) << res.body;
  const auto added = res.json().as_object();
  EXPECT_EQ(keysOf(added),
            (std::vector<std::string>{"day_number", "place_id", "slot_id", "trip_place_id"}));
  // May 3 is the third day of a trip that starts on May 1; the requested day 1 is passed over.
  EXPECT_EQ(added.at("day_number"), 3);
  res = call("POST", "/api/events/" + market + "/add-to-trip",
             json::object{{"trip_id", trip}, {"day_number", 3}});
  ASSERT_EQ(res.status, 200) << res.body;
  const auto second = res.json().as_object();

  auto slots = call("GET", "/api/trips/" + trip + "/slots").json();
  std::vector<json::object> blocks;
  for (const auto& s : slots.at("data").as_array()) blocks.push_back(s.as_object());
  // The stops from SetUp bring no blocks, so these two come from the added events.
  ASSERT_EQ(blocks.size(), 2u) << slots;
  EXPECT_EQ(blocks[0].at("id"), added.at("slot_id"));
  // Both events land on day 3, and their blocks are numbered from 0 in the order they were added.
  EXPECT_EQ(blocks[0].at("order"), 0);
  EXPECT_EQ(blocks[0].at("slot_type"), "free");
  EXPECT_EQ(blocks[0].at("start_time"), "20:30");
  EXPECT_EQ(blocks[0].at("end_time"), "23:05");
  EXPECT_EQ(blocks[1].at("id"), second.at("slot_id"));
  EXPECT_EQ(blocks[1].at("order"), 1);
  // An event without a start time leaves an empty string here, not null.
  EXPECT_EQ(blocks[1].at("start_time"), "");

  json::object stop;
  for (const auto& r : listStops(trip)) {
    if (r.at("id") == added.at("trip_place_id")) stop = r.as_object();
  }
  ASSERT_FALSE(stop.empty());
  // Name, start and source are joined by bars, with month and day written without leading zeros.
  EXPECT_EQ(stop.at("personal_notes"), "Event: Jazz Night|5/3 20:30 start|Source: https://example.test/jazz");
  EXPECT_EQ(stop.at("place_name"), "Blue Note");
  EXPECT_EQ(stop.at("category"), "attraction");
  EXPECT_EQ(stop.at("source"), "event");
  EXPECT_EQ(stop.at("slot_id"), added.at("slot_id"));
  // 0 although Tokyo station is already a stop on day 3: the new stop is the first in its own
  // block.
  EXPECT_EQ(stop.at("order"), 0);
  EXPECT_EQ(stop.at("metadata"), (json::object{{"event_id", jazz}, {"event_name", "Jazz Night"},
                                                {"source_url", "https://example.test/jazz"}}));
  // The place belongs to the trip's group, so its members can open it.
  res = call("GET", "/api/places/" + std::string(added.at("place_id").as_string()));
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json().at("lat"), kTokyoLat);

  const std::string outside =
      "day_number is required when the event's start date falls outside the trip's dates";
  // The event in later starts on 2026-06-01, outside the three-day trip, so the request must name
  // a day from 1 to 3; 4, 0 and no day at all are refused alike. A number sent as text fails the
  // body check instead.
  struct Case {
    std::string event;
    json::value body;
    int status;
    std::string error;
  } cases[] = {
      {later, json::object{{"trip_id", trip}, {"day_number", 4}}, 400, outside},
      {later, json::object{{"trip_id", trip}, {"day_number", 0}}, 400, outside},
      {later, json::object{{"trip_id", trip}}, 400, outside},
      {later, json::object{{"day_number", 1}}, 400, "trip_id is required"},
      {later, json::object{{"trip_id", trip}, {"day_number", "1"}}, 400, "invalid request body"},
      {crypto::uuidV4(), json::object{{"trip_id", trip}}, 404, "event not found"},
      {later, json::object{{"trip_id", crypto::uuidV4()}}, 404, "trip not found"},
  };
  for (const auto& k : cases) {
    res = call("POST", "/api/events/" + k.event + "/add-to-trip", k.body);
    EXPECT_EQ(res.status, k.status) << json::serialize(k.body);
    EXPECT_EQ(res.json().at("error"), k.error.c_str()) << res.body;
  }
  res = call("POST", "/api/events/" + later + "/add-to-trip",
             json::object{{"trip_id", trip}, {"day_number", 2}});
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json().at("day_number"), 2);

  // Access: an outsider does not see the trip, a viewer may not change it.
  res = call("POST", "/api/events/" + later + "/add-to-trip",
             json::object{{"trip_id", trip}, {"day_number", 2}}, outsider.token);
  EXPECT_EQ(res.status, 404);
  {
    db::Session s(server().db());
    // Membership turns the 404 into a 403: a viewer may know of the trip and read its matches, but
    // not change it.
    model::TripMember m;
    m.trip_id = trip;
    m.user_id = outsider.id;
    m.role = "viewer";
    model::insert(s, m);
  }
  res = call("POST", "/api/events/" + later + "/add-to-trip",
             json::object{{"trip_id", trip}, {"day_number", 2}}, outsider.token);
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.json().at("error"), "viewers cannot edit this trip");
  EXPECT_EQ(call("GET", "/api/events/matches?trip_id=" + trip, nullptr, outsider.token).status, 200);
}

TEST_P(EventMatches, AFailedAddLeavesNothingBehind) {
  // 2026-05-02 lies inside the trip, so the request below needs no day_number.
  const std::string jazz = makeEvent({{"name", "Jazz"}, {"start_time", "2026-05-02T20:00:00Z"}});
  // Counted before the request, since such rows may exist already. Equal counts afterwards show
  // that no place or container outlived the refused stop.
  const long long places = scalar("SELECT COUNT(*) FROM places WHERE source = ?", "event");
  const long long containers = scalar("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ?", trip);
  refuseInserts("trip_stops");
  auto res = call("POST", "/api/events/" + jazz + "/add-to-trip", json::object{{"trip_id", trip}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.json().at("error"), "failed to add event to trip");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM places WHERE source = ?", "event"), places);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ?", trip), containers);
}

INSTANTIATE_TEST_SUITE_P(Db, EventsApi, DatabaseKinds(), DatabaseKindName());
// EventMatches is a suite of its own despite its base class, so its tests would not run without
// this line.
INSTANTIATE_TEST_SUITE_P(Db, EventMatches, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
