// Trip places, time slots and the timeline through HTTP.
#include "trips_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

// Drives stops, time slots and the timeline through their routes and reads the effects back
// through later requests or a direct query. A stop sits in one of three kinds of container: the
// shortlist (day 0), a day itself (unscheduled) or a block, which is a time slot; container_kind,
// day_number and slot_id in the answers have to agree on it. Refused requests are listed in tables
// with their status and message, and the add and reorder tests then check that nothing was stored.
// Within a test the steps build on the state left by earlier ones, so their order matters.
TEST_P(TripsApi, AddPlacePicksTheContainerAndChecksInput) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-03");
  const std::string other = makeTrip("2026-05-01", "2026-05-03");
  // This slot exists but belongs to another trip, and must be answered exactly like the malformed
  // id "x".
  const std::string foreignSlot = makeSlot(other, 1);
  const std::string transport =
      "access_place_id must be a transport place (parking, train_station, bus_stop, "
      "bike_station, car_rental)";
  // The foreign place and an id that is no id at all get the same 404, so the answer does not tell
  // them apart. As an access place, the foreign one gets the transport message instead. Day 4 is
  // the first day past a trip of three.
  struct Case {
    json::value body;
    int status;
    std::string error;
  } cases[] = {
      {json::value(json::array{}), 400, "invalid request body"},
      {json::object{{"place_id", cafe}, {"day_number", "2"}}, 400, "invalid request body"},
      {json::object{{"place_id", cafe}, {"order", 1e12}}, 400, "invalid request body"},
      {json::object{{"place_id", cafe}, {"day_number", -1}}, 400, "day_number cannot be negative"},
      {json::object{{"day_number", 1}}, 400, "place_id is required"},
      {json::object{{"place_id", foreign}}, 404, "place not found"},
      {json::object{{"place_id", "garbage"}}, 404, "place not found"},
      {json::object{{"place_id", cafe}, {"arrival_place_id", cafe}}, 400,
       "a stop cannot be its own access point"},
      {json::object{{"place_id", cafe}, {"departure_place_id", museum}}, 400, transport},
      {json::object{{"place_id", cafe}, {"arrival_place_id", foreign}}, 400, transport},
      {json::object{{"place_id", cafe}, {"slot_id", foreignSlot}}, 404, "slot not found"},
      {json::object{{"place_id", cafe}, {"slot_id", "x"}}, 404, "slot not found"},
      {json::object{{"place_id", cafe}, {"day_number", 4}}, 400, "day is outside the trip's dates"},
  };
  for (const auto& c : cases) {
    auto res = call("POST", "/api/trips/" + trip + "/places", c.body);
    EXPECT_EQ(res.status, c.status) << json::serialize(c.body);
    EXPECT_EQ(res.json().at("error"), c.error.c_str()) << res.body;
  }
  // No refused request may leave a stop behind, whichever check turned it down.
  EXPECT_EQ(listStops(trip).size(), 0u);

  // With neither day nor slot given, the stop lands on day 1, outside any block. The order 7 is
  // kept as sent, not closed up to 0.
  auto first = addStop(trip, {{"place_id", cafe}, {"arrival_place_id", parking}, {"order", 7}});
  // The vectors compare in sequence, so the order of the keys is checked too. arrival_place_id is
  // there because it was set; departure_place_id was not, and has no key.
  EXPECT_EQ(keysOf(first),
            (std::vector<std::string>{"id", "trip_id", "place_id", "slot_id", "day_number", "order",
                                      "is_backup", "personal_notes", "arrival_place_id",
                                      "visited_at", "created_at", "container_id",
                                      "container_kind"}));
  EXPECT_EQ(first.at("day_number"), 1);
  EXPECT_EQ(first.at("order"), 7);
  EXPECT_EQ(first.at("container_kind"), "unscheduled");
  auto idea = addStop(trip, {{"place_id", cafe}, {"day_number", 0}});
  EXPECT_EQ(idea.at("container_kind"), "shortlist");
  EXPECT_EQ(idea.at("day_number"), 0);
  const std::string block = makeSlot(trip, 2);
  // The request names no day: the stop takes day 2 from its block.
  auto inBlock = addStop(trip, {{"place_id", museum}, {"slot_id", block}, {"is_backup", true}});
  EXPECT_EQ(inBlock.at("slot_id"), block.c_str());
  EXPECT_EQ(inBlock.at("day_number"), 2);
  EXPECT_EQ(inBlock.at("is_backup"), true);
}

// The stops are added out of reading order on purpose. The list goes by day first, shortlist
// leading, and within day 1 the stops outside blocks come before those inside: the temple has
// order 5 and still precedes the block's museum, so the container outranks the order.
TEST_P(TripsApi, ListRowsFollowReadingOrder) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-02");
  const std::string block = makeSlot(trip, 1);
  auto blockStop = addStop(trip, {{"place_id", museum}, {"slot_id", block}});
  auto dayStop = addStop(trip, {{"place_id", temple}, {"order", 5}, {"departure_place_id", parking}});
  auto idea = addStop(trip, {{"place_id", cafe}, {"day_number", 0}});
  auto day2 = addStop(trip, {{"place_id", cafe}, {"day_number", 2}});
  {
    db::Session s(server().db());
    // Deletion is a timestamp in deleted_at: the row of the parking place remains, and the stop
    // still refers to it.
    model::exec(s, "UPDATE places SET deleted_at = ? WHERE id = ?", {now(), parking});
  }
  auto rows = listStops(trip);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].at("id"), idea.at("id"));
  EXPECT_EQ(rows[1].at("id"), dayStop.at("id"));
  EXPECT_EQ(rows[2].at("id"), blockStop.at("id"));
  EXPECT_EQ(rows[3].at("id"), day2.at("id"));
  const auto& b = rows[2].as_object();
  // A list row has its own key order, different from the answer to adding a stop, and carries
  // columns of the place and the slot as well.
  EXPECT_EQ(keysOf(b), (std::vector<std::string>{
                           "id", "trip_id", "place_id", "slot_id", "is_backup", "day_number",
                           "order", "personal_notes", "visited_at", "created_at", "place_name",
                           "category", "source", "lng", "lat", "google_maps_url", "metadata",
                           "place_status", "slot_type", "slot_start_time", "slot_end_time",
                           "slot_order", "container_id", "container_kind"}));
  EXPECT_EQ(b.at("slot_id"), block.c_str());
  EXPECT_EQ(b.at("slot_type"), "lunch");
  EXPECT_EQ(b.at("place_name"), "Museum");
  // A stop outside a block keeps the slot keys with null values, unlike the access place keys,
  // which vanish when there is nothing to show.
  EXPECT_TRUE(rows[1].at("slot_type").is_null());
  // The departure place was deleted: its keys are gone from the row.
  EXPECT_FALSE(rows[1].as_object().contains("departure_place_id"));
}

// One stop is carried through all the steps. It starts in the block of day 2, while the temple
// already sits on day 2 outside the block; that is why leaving the block later gives order 1 and
// not 0.
TEST_P(TripsApi, UpdateMovesStopsBetweenDaysAndBlocks) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-03");
  const std::string block = makeSlot(trip, 2);
  addStop(trip, {{"place_id", temple}, {"day_number", 2}});
  auto stop = addStop(trip, {{"place_id", museum}, {"slot_id", block}});
  const std::string path = "/api/trips/" + trip + "/places/" + std::string(stop.at("id").as_string());

  // Naming day 2 for a stop already in a block of day 2 leaves it in the block; an empty slot_id
  // takes it out but keeps the day. When slot_id and day_number disagree (the block is on day 2,
  // the request says 3), the block wins. Day 0 alone takes the stop out of its block to the
  // shortlist.
  struct Step {
    json::object body;
    int status;
    std::string kind;  // expected container kind, or the error message
    // Both are 0 in the refused steps, where the loop moves on before reading them.
    long long day, order;
  } steps[] = {
      {{{"visited_at", "2026-05-02T10:00:00Z"}, {"personal_notes", "n"}}, 200, "block", 2, 0},
      {{{"day_number", 2}}, 200, "block", 2, 0},
      {{{"slot_id", ""}}, 200, "unscheduled", 2, 1},
      {{{"day_number", 9}}, 400, "day is outside the trip's dates", 0, 0},
      {{{"slot_id", "00000000-0000-4000-8000-000000000000"}}, 404, "slot not found", 0, 0},
      {{{"arrival_place_id", temple}}, 400,
       "access_place_id must be a transport place (parking, train_station, bus_stop, "
       "bike_station, car_rental)",
       0, 0},
      {{{"visited_at", 5}}, 400, "invalid request body", 0, 0},
      {{{"slot_id", block}, {"day_number", 3}, {"order", 4}}, 200, "block", 2, 4},
      {{{"day_number", 0}}, 200, "shortlist", 0, 0},
  };
  for (const auto& s : steps) {
    auto res = call("PUT", path, s.body);
    // Stops at the first wrong status, because every later step assumes the state this one leaves.
    ASSERT_EQ(res.status, s.status) << json::serialize(s.body) << res.body;
    auto o = res.json().as_object();
    if (s.status != 200) {
      EXPECT_EQ(o.at("error"), s.kind.c_str());
      continue;
    }
    EXPECT_EQ(o.at("container_kind"), s.kind.c_str()) << json::serialize(s.body);
    EXPECT_EQ(o.at("day_number"), s.day) << json::serialize(s.body);
    EXPECT_EQ(o.at("order"), s.order) << json::serialize(s.body);
    // Only the first step sends visited_at; the later moves do not name it and must leave it as it
    // was.
    EXPECT_EQ(o.at("visited_at"), "2026-05-02T10:00:00Z");
  }
  // Null clears a time, while an empty string clears an access place, as it does slot_id.
  auto cleared = call("PUT", path, {{"visited_at", nullptr}, {"arrival_place_id", parking}});
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_TRUE(cleared.json().at("visited_at").is_null());
  EXPECT_EQ(cleared.json().at("arrival_place_id"), parking.c_str());
  auto unset = call("PUT", path, {{"arrival_place_id", ""}});
  // A cleared access place loses its key, whereas the cleared visited_at above stays in the answer
  // as null.
  EXPECT_FALSE(unset.json().as_object().contains("arrival_place_id"));
  // A place id finds that place's stop with the smallest order.
  EXPECT_EQ(call("PUT", "/api/trips/" + trip + "/places/" + museum, json::object{}).json().at("id"),
            stop.at("id"));
  // The cafe is a real place but has no stop in this trip, so it cannot stand for one.
  EXPECT_EQ(call("PUT", "/api/trips/" + trip + "/places/" + cafe, json::object{}).status, 404);
}

// The cafe has two stops, on days 1 and 2, because reordering and deleting by place id act on
// every stop of that place.
TEST_P(TripsApi, ReorderAndDelete) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-03");
  auto a = addStop(trip, {{"place_id", cafe}, {"day_number", 1}});
  auto b = addStop(trip, {{"place_id", cafe}, {"day_number", 2}});
  auto c = addStop(trip, {{"place_id", museum}, {"day_number", 1}});
  const std::string reorder = "/api/trips/" + trip + "/places/reorder";
  struct Case {
    json::value body;
    int status;
    std::string error;
  } cases[] = {
      {json::object{}, 400, "items is required"},
      {json::object{{"items", json::array{}}}, 400, "items is required"},
      {json::object{{"items", "x"}}, 400, "invalid request body"},
      {json::object{{"items", json::array{1}}}, 400, "invalid request body"},
      {json::object{{"items", json::array{json::object{{"place_id", museum}, {"day_number", 2}},
                                          json::object{{"place_id", cafe}, {"day_number", 7}}}}},
       400, "day is outside the trip's dates"},
  };
  for (const auto& k : cases) {
    auto res = call("PUT", reorder, k.body);
    EXPECT_EQ(res.status, k.status) << json::serialize(k.body);
    EXPECT_EQ(res.json().at("error"), k.error.c_str()) << res.body;
  }
  // The day belongs to the container, so it is read through a join. In the last refused case the
  // first item is valid and would move the museum to day 2; finding it still on day 1 shows that
  // one bad item undoes the whole request.
  const std::string dayOfStop =
      "SELECT c.day_number FROM trip_stops s JOIN trip_containers c ON c.id = s.container_id "
      "WHERE s.id = ?";
  EXPECT_EQ(scalar(dayOfStop, std::string(c.at("id").as_string())), 1);  // nothing was kept

  // The foreign place has no stop in this trip. Its item is passed over without an error, and the
  // other two still take effect.
  auto ok = call("PUT", reorder,
                 {{"items", json::array{json::object{{"place_id", cafe}, {"day_number", 3}, {"order", 2}},
                                        json::object{{"place_id", museum}, {"day_number", 1}, {"order", 9}},
                                        json::object{{"place_id", foreign}, {"day_number", 1}}}}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.body, R"({"message":"reordered"})");
  auto rows = listStops(trip);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("id"), c.at("id"));
  EXPECT_EQ(rows[0].at("order"), 9);
  // Both cafe stops get the same day and order, so a repeated order is allowed. Which of the two
  // comes first is not checked.
  for (int i : {1, 2}) {
    EXPECT_EQ(rows[i].at("day_number"), 3);
    EXPECT_EQ(rows[i].at("order"), 2);
  }

  const std::string base = "/api/trips/" + trip + "/places/";
  EXPECT_EQ(call("DELETE", base + std::string(c.at("id").as_string())).status, 204);
  EXPECT_EQ(call("DELETE", base + cafe).status, 204);  // both stops of the place
  EXPECT_EQ(listStops(trip).size(), 0u);
  // By now the cafe is a valid place without stops and "junk" is no id; both get the same answer.
  for (const std::string ref : {cafe, std::string("junk")}) {
    auto res = call("DELETE", base + ref);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.json().at("error"), "trip place not found");
  }
  (void)a;
  (void)b;
}

// Errors of the slot routes carry a code of their own beside the message. Day 0, which means the
// shortlist for a stop, is refused for a slot.
TEST_P(TripsApi, SlotErrorsCarryTheirOwnCodes) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-03");
  const std::string slot = makeSlot(trip, 1);
  const std::string slots = "/api/trips/" + trip + "/slots";
  // Some cases break two rules and so fix which check speaks first: day 99 without a type reports
  // the type, and is_backup 1 with the unknown place "x" reports the body. Bodies are kept as text
  // because "{" is not a JSON value.
  struct Case {
    std::string method, path;
    std::string body;
    int status;
    std::string error, code;
  } cases[] = {
      {"POST", slots, R"({"day_number":0,"slot_type":"lunch"})", 400,
       "day_number is outside the trip's dates", "INVALID_DAY_NUMBER"},
      {"POST", slots, R"({"day_number":4,"slot_type":"lunch"})", 400,
       "day_number is outside the trip's dates", "INVALID_DAY_NUMBER"},
      {"POST", slots, R"({"day_number":1,"slot_type":"brunch"})", 400, "invalid slot_type",
       "INVALID_SLOT_TYPE"},
      {"POST", slots, R"({"day_number":99})", 400, "slot_type is required", "MISSING_SLOT_TYPE"},
      {"POST", slots, R"({"day_number":"1"})", 400, "invalid request body", "INVALID_BODY"},
      {"POST", slots, "{", 400, "invalid request body", "INVALID_BODY"},
      {"PUT", slots + "/" + slot, R"({"day_number":4})", 400,
       "day_number is outside the trip's dates", "INVALID_DAY_NUMBER"},
      {"PUT", slots + "/" + slot, R"({"slot_type":""})", 400, "invalid slot_type",
       "INVALID_SLOT_TYPE"},
      {"PUT", slots + "/" + cafe, "{}", 404, "slot not found", "SLOT_NOT_FOUND"},
      {"DELETE", slots + "/nope", "", 404, "slot not found", "SLOT_NOT_FOUND"},
      {"POST", slots + "/" + slot + "/places", "{}", 400, "place_id is required",
       "MISSING_PLACE_ID"},
      {"POST", slots + "/" + slot + "/places", R"({"place_id":")" + foreign + "\"}", 404,
       "place not found", "PLACE_NOT_FOUND"},
      {"POST", slots + "/" + slot + "/places", R"({"place_id":"x","is_backup":1})", 400,
       "invalid request body", "INVALID_BODY"},
  };
  for (const auto& c : cases) {
    auto cl = client();
    cl.setBearer(member.token);
    auto res = cl.request(c.method, c.path, c.body);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path << " " << c.body;
    // Comparing the whole value also fails on a key beyond error and code.
    EXPECT_EQ(res.json(), (json::value{{"error", c.error}, {"code", c.code}})) << res.body;
  }
}

// The temple is placed on day 2 beforehand, so that at the end the stops released from the slot
// join one already there.
TEST_P(TripsApi, SlotLifecycleKeepsItsStops) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-03");
  addStop(trip, {{"place_id", temple}, {"day_number", 2}});
  const std::string slot = makeSlot(trip, 1, 3);
  const std::string slots = "/api/trips/" + trip + "/slots/";
  auto first = call("POST", slots + slot + "/places", {{"place_id", museum}, {"is_backup", true}});
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(first.json().at("order"), 0);
  // Adding a place that the slot already holds answers 200 with the existing stop instead of 201.
  // The repeat uses up no position: the cafe, added next, gets order 1.
  auto again = call("POST", slots + slot + "/places", {{"place_id", museum}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json().at("id"), first.json().at("id"));
  auto second = call("POST", slots + slot + "/places", {{"place_id", cafe}});
  EXPECT_EQ(second.json().at("order"), 1);

  // Moves the slot from day 1 to day 2 and sets one time in the same request; its stops go with
  // it, as the rows after the deletion show.
  auto moved = call("PUT", slots + slot, {{"day_number", 2}, {"start_time", "12:00"}});
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(keysOf(moved.json().as_object()),
            (std::vector<std::string>{"id", "trip_id", "day_number", "slot_type", "start_time",
                                      "end_time", "order", "created_at"}));
  EXPECT_EQ(moved.json().at("start_time"), "12:00");
  auto list = call("GET", "/api/trips/" + trip + "/slots").json().at("data").as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("day_number"), 2);

  // Deleting a slot keeps its stops. They fall to the day the slot was on last (2, not the
  // original 1) and lose the backup mark: the museum was added as an alternative and ends as an
  // ordinary stop.
  ASSERT_EQ(call("DELETE", slots + slot).status, 204);
  auto rows = listStops(trip);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.at("day_number"), 2);
    EXPECT_EQ(r.at("container_kind"), "unscheduled");
    EXPECT_EQ(r.at("is_backup"), false);
  }
  EXPECT_EQ(call("GET", "/api/trips/" + trip + "/slots").body, R"({"data":[]})");
}

// A photo is filed under the stop of its place if the timeline shows one, otherwise under the day
// it was taken, and is left out when neither applies.
TEST_P(TripsApi, TimelineFilesPhotosUnderPlacesAndDays) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-03");
  auto empty = call("GET", "/api/trips/" + trip + "/timeline").json().as_object();
  EXPECT_EQ(keysOf(empty), (std::vector<std::string>{"days", "route", "trip"}));
  // The trip lasts three days, yet days without content are not listed. The list is then an empty
  // array, while the route is null.
  EXPECT_TRUE(empty.at("days").as_array().empty());
  EXPECT_TRUE(empty.at("route").is_null());

  addStop(trip, {{"place_id", museum}, {"day_number", 1}});
  addStop(trip, {{"place_id", temple}, {"day_number", 1}, {"is_backup", true}});
  addStop(trip, {{"place_id", cafe}, {"day_number", 0}});
  // Taken on day 3 but tagged with the museum, which is a stop on day 1. The place decides, so the
  // photo shows there and day 3 gets no entry.
  const std::string tagged = makePhoto(trip, museum, "2026-05-03T09:00:00Z");
  const std::string day2 = makePhoto(trip, std::nullopt, "2026-05-02T23:00:00Z", "");
  makePhoto(trip, std::nullopt, "2026-04-30T12:00:00Z");  // before the start
  makePhoto(trip, std::nullopt, "2026-05-04T00:00:00Z");  // after the end
  makePhoto(trip, temple, std::nullopt);                  // place not on the timeline, no time

  auto t = call("GET", "/api/trips/" + trip + "/timeline").json().as_object();
  auto days = t.at("days").as_array();
  // Days 0, 1 and 2. The shortlist counts as a day here, dated one day before the start: day n
  // falls on the start date plus n - 1.
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].at("day_number"), 0);
  EXPECT_EQ(days[0].at("date"), "2026-04-30");
  const auto& d1 = days[1].as_object();
  EXPECT_EQ(keysOf(d1), (std::vector<std::string>{"date", "day_number", "photos", "places"}));
  // An empty list inside a day is null, not an empty array; the same holds for the places of day
  // 2.
  EXPECT_TRUE(d1.at("photos").is_null());
  ASSERT_EQ(d1.at("places").as_array().size(), 1u);  // the alternative is left out
  const auto& entry = d1.at("places").as_array()[0].as_object();
  EXPECT_EQ(keysOf(entry),
            (std::vector<std::string>{"order", "personal_notes", "photos", "place", "visited_at"}));
  EXPECT_EQ(keysOf(entry.at("place").as_object()),
            (std::vector<std::string>{"category", "id", "lat", "lng", "name"}));
  EXPECT_EQ(entry.at("photos").as_array()[0].at("id"), tagged.c_str());
  const auto& d2 = days[2].as_object();
  EXPECT_EQ(d2.at("date"), "2026-05-02");
  EXPECT_TRUE(d2.at("places").is_null());
  ASSERT_EQ(d2.at("photos").as_array().size(), 1u);
  // The time 23:00 still belongs to day 2 in UTC. The photo was made with an empty last argument,
  // and its thumbnail address is an empty string rather than null.
  EXPECT_EQ(d2.at("photos").as_array()[0],
            (json::value{{"id", day2}, {"taken_at", "2026-05-02T23:00:00Z"}, {"thumbnail_url", ""}}));
  const auto& coords = t.at("route").at("coordinates").as_array();
  // Three stops were added, one of them as an alternative, and the line has two points.
  ASSERT_EQ(coords.size(), 2u);
  EXPECT_EQ(t.at("route").at("type"), "LineString");
}

}  // namespace
}  // namespace wl::test
