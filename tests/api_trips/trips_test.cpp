// Trips: create/read/list/update/delete through HTTP, the date rules and the shortening flow.
#include <soci/soci.h>

#include <future>
#include <mutex>

#include "trips_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

TEST_P(TripsApi, CreateMakesDayContainersAndGetAddsRole) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-03");
  // Both end dates count, so 1 to 3 May is three days, each with an unscheduled container at order
  // -1. The trip also has one shortlist container.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ? AND kind = 'unscheduled' "
                   "AND \"order\" = -1 AND day_number BETWEEN 1 AND 3",
                   trip),
            3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ? AND kind = 'shortlist'",
                   trip),
            1);
  auto res = call("GET", "/api/trips/" + trip);
  ASSERT_EQ(res.status, 200) << res.body;
  auto o = res.json().as_object();
  // The role comes last, after the trip's own keys. The destination is present although none was
  // given, while an absent cover or suggestions add no key.
  EXPECT_EQ(keysOf(o), (std::vector<std::string>{"id", "user_id", "title", "destination",
                                                 "start_date", "end_date", "status", "group_id",
                                                 "uid", "created_at", "updated_at", "role"}));
  // A plain date is rendered as midnight UTC.
  EXPECT_EQ(o.at("start_date"), "2026-05-01T00:00:00Z");
  EXPECT_EQ(o.at("status"), "planning");
  EXPECT_EQ(o.at("role"), "editor");
}

TEST_P(TripsApi, CreateRejectsBadInput) {
  // Far above the permitted title length, whatever the exact limit.
  const std::string longTitle(70000, 'x');
  // Several cases also fix the order of the checks. The foreign group is reported although the end
  // date is missing too, and the long title is reported although both dates are missing, so group
  // and title are judged before the dates.
  struct Case {
    json::value body;
    int status;
    std::string error;
  } cases[] = {
      {json::value("not an object"), 400, "invalid request body"},
      {json::object{{"title", 5}, {"group_id", group}}, 400, "invalid request body"},
      {json::object{{"start_date", "2026-05-01"}}, 400, "group_id is required"},
      {json::object{{"group_id", otherGroup}, {"start_date", "2026-05-01"}}, 404, "group not found"},
      {json::object{{"group_id", "nope"}}, 404, "group not found"},
      {json::object{{"group_id", group}, {"start_date", "May 1"}, {"end_date", "2026-05-02"}}, 400,
       "start_date is required, as YYYY-MM-DD"},
      {json::object{{"group_id", group}, {"start_date", "2026-05-01"}}, 400,
       "end_date is required, as YYYY-MM-DD"},
      {json::object{{"group_id", group}, {"start_date", "2026-05-03"}, {"end_date", "2026-05-01"}},
       400, "end_date cannot be before start_date"},
      {json::object{{"group_id", group}, {"title", longTitle}}, 400, "title is too long"},
      {json::object{{"group_id", group}, {"start_date", "2026-01-01"}, {"end_date", "2030-12-31"}},
       400, "a trip cannot be longer than 1000 days"},
      {json::object{{"group_id", group}, {"start_date", "2026-01-01"}, {"end_date", "9999-12-31"}},
       400, "end_date is required, as YYYY-MM-DD"},
  };
  // The body is cut to 80 characters in the failure message because one case carries the
  // 70000-character title.
  for (const auto& c : cases) {
    auto res = call("POST", "/api/trips", c.body);
    EXPECT_EQ(res.status, c.status) << json::serialize(c.body).substr(0, 80);
    EXPECT_EQ(res.json().at("error"), c.error.c_str()) << res.body;
  }
  // None of the rejected requests may leave a trip behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trips WHERE group_id = ?", group), 0);
}

TEST_P(TripsApi, OffsetDateCountsByItsOwnCalendarDate) {
  // As an instant this start is 15:30 UTC on 30 April. Counting by UTC would make three days; the
  // date as written, 1 May, makes two.
  const std::string trip = makeTrip("2026-05-01T00:30:00+09:00", "2026-05-02");
  auto o = call("GET", "/api/trips/" + trip).json().as_object();
  EXPECT_EQ(o.at("start_date"), "2026-05-01T00:00:00Z");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ? AND kind = 'unscheduled'",
                   trip),
            2);
}

TEST_P(TripsApi, ListShowsGroupTripsPagedWithSignedCovers) {
  // Created before b, so with newest first and a limit of 1 it is alone on page 2.
  const std::string a = makeTrip("2026-05-01", "2026-05-02");
  const std::string b = makeTrip("2026-06-01", "2026-06-02");
  makePhoto(a, std::nullopt, std::nullopt, "");  // no thumbnail: never a cover
  // The first photo with a thumbnail becomes the cover, and the later one must not replace it.
  const std::string cover = makePhoto(a, std::nullopt, std::nullopt);
  makePhoto(a, std::nullopt, std::nullopt);

  auto page = call("GET", "/api/trips?limit=1&page=2").json().as_object();
  // The page's keys are expected in alphabetical order.
  EXPECT_EQ(keysOf(page), (std::vector<std::string>{"data", "limit", "page", "total"}));
  EXPECT_EQ(page.at("total"), 2);
  ASSERT_EQ(page.at("data").as_array().size(), 1u);
  const auto& first = page.at("data").as_array()[0].as_object();
  EXPECT_EQ(first.at("id"), a.c_str());
  const std::string url(first.at("cover_photo_url").as_string());
  // Checks only the start of the address, since the signature that follows changes with time.
  EXPECT_EQ(url.rfind("/api/photos/" + cover + "/file?size=thumb&st=", 0), 0u) << url;
  // The cover is worked out for the list only; reading the single trip does not show it.
  EXPECT_FALSE(call("GET", "/api/trips/" + a).json().as_object().contains("cover_photo_url"));

  // Out-of-range paging is corrected, not refused. Negative values fall back to page 1 and limit
  // 20. 99999999999999999999 does not fit in 64 bits, so the page falls back to 1, while
  // 99999999999 does fit and is cut to a limit of 100. The largest 64-bit page is cut to
  // 1000000000, which lies beyond the last trip.
  struct Case {
    std::string query;
    long long page, limit, rows;
  } cases[] = {
      {"?page=-3&limit=-1", 1, 20, 2},
      {"?page=99999999999999999999&limit=99999999999", 1, 100, 2},
      {"?page=9223372036854775807&limit=100", 1000000000, 100, 0},
      {"?group_id=" + otherGroup, 1, 20, 0},
      {"?group_id=not-a-uuid", 1, 20, 0},
      {"?group_id=", 1, 20, 2},
  };
  for (const auto& c : cases) {
    // A group the member is not in and a malformed group id both give an empty page with status
    // 200, so the filter does not reveal whether a group exists.
    auto res = call("GET", "/api/trips" + c.query);
    ASSERT_EQ(res.status, 200) << c.query << res.body;
    auto o = res.json().as_object();
    EXPECT_EQ(o.at("page"), c.page) << c.query;
    EXPECT_EQ(o.at("limit"), c.limit) << c.query;
    EXPECT_EQ(o.at("data").as_array().size(), static_cast<std::size_t>(c.rows)) << c.query;
  }
  // The outsider belongs to another group and has no membership, so even the total must be 0.
  EXPECT_EQ(call("GET", "/api/trips", nullptr, outsider.token).json().at("total"), 0);
  (void)b;
}

TEST_P(TripsApi, UpdateValidatesAndStoresNothingOnError) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-03");
  // Each body pairs an acceptable title with one bad field, so the request as a whole must fail
  // even though part of it could be applied.
  struct Case {
    json::object body;
    int status;
    std::string error;
  } cases[] = {
      {{{"title", "X"}, {"group_id", ""}}, 400,
       "group_id cannot be cleared — a trip must belong to a group"},
      {{{"title", "X"}, {"group_id", otherGroup}}, 404, "group not found"},
      {{{"title", "X"}, {"start_date", "soon"}}, 400, "start_date must be a date, as YYYY-MM-DD"},
      {{{"title", "X"}, {"end_date", "later"}}, 400, "end_date must be a date, as YYYY-MM-DD"},
      {{{"title", "X"}, {"end_date", "2026-04-01"}}, 400,
       "a trip needs a start_date and an end_date, and cannot end before it starts"},
      {{{"title", "X"}, {"shortlist_stranded_stops", "yes"}}, 400, "invalid request body"},
      {{{"title", "X"}, {"end_date", "2030-01-01"}}, 400, "a trip cannot be longer than 1000 days"},
  };
  for (const auto& c : cases) {
    auto res = call("PUT", "/api/trips/" + trip, c.body);
    EXPECT_EQ(res.status, c.status) << json::serialize(c.body);
    EXPECT_EQ(res.json().at("error"), c.error.c_str()) << res.body;
  }
  // An empty status counts as not given, so the trip stays in planning.
  auto ok = call("PUT", "/api/trips/" + trip, {{"title", "Kyoto"}, {"status", ""}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json().at("title"), "Kyoto");
  EXPECT_EQ(ok.json().at("status"), "planning");
  // Still the original end date: neither 2026-04-01 nor 2030-01-01 from the rejected requests was
  // stored.
  EXPECT_EQ(ok.json().at("end_date"), "2026-05-03T00:00:00Z");
}

TEST_P(TripsApi, ShorteningWithPlansAnswers409ThenMovesThemToTheShortlist) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-05");
  // Day 0 is the shortlist, so this stop is already where the stranded ones will be moved.
  const auto idea = addStop(trip, {{"place_id", cafe}, {"day_number", 0}});
  // Day 3 is the last day that remains, so this stop must not move.
  const auto keep = addStop(trip, {{"place_id", cafe}, {"day_number", 3}});
  const auto day5 = addStop(trip, {{"place_id", temple}, {"day_number", 5}});
  const std::string block = makeSlot(trip, 4);
  // Gives a slot but no day; the stop's day comes from the slot, which is on day 4. It is added
  // after the day 5 stop so that the order in the answer cannot be the order of insertion.
  const auto day4 = addStop(trip, {{"place_id", museum}, {"slot_id", block}, {"is_backup", true}});

  auto res = call("PUT", "/api/trips/" + trip, {{"title", "Shorter"}, {"end_date", "2026-05-03"}});
  ASSERT_EQ(res.status, 409) << res.body;
  // The conflict lists what would be lost: the slot on day 4 as one block, and the two stops
  // sorted by day. The days value is the new length, 1 to 3 May. The stop on day 3 and the
  // shortlisted one are not mentioned.
  json::value expected = {
      {"blocks", 1},
      {"code", "STOPS_OUTSIDE_TRIP"},
      {"days", 3},
      {"error", "the new dates remove days that have something planned on them"},
      {"stops", json::array{json::object{{"id", day4.at("id")}, {"place_id", museum},
                                         {"place_name", "Museum"}, {"day_number", 4}},
                            json::object{{"id", day5.at("id")}, {"place_id", temple},
                                         {"place_name", "Temple"}, {"day_number", 5}}}}};
  EXPECT_EQ(res.json(), expected);
  // Comparing values ignores key order, so the text is compared as well.
  EXPECT_EQ(res.body, json::serialize(expected));
  // The title sent along with the refused dates must not have been stored either.
  EXPECT_EQ(call("GET", "/api/trips/" + trip).json().at("title"), "T");

  // The same shortening, now with the caller's consent to move the stops.
  res = call("PUT", "/api/trips/" + trip,
             {{"end_date", "2026-05-03"}, {"shortlist_stranded_stops", true}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto stops = listStops(trip);
  // Has to stop the test on a mismatch, because the loop below indexes four entries.
  ASSERT_EQ(stops.size(), 4u);
  // The moved stops go behind the idea already on the shortlist, keeping their day order: day 4
  // gets order 1 and day 5 gets order 2. The backup flag survives the move, and the stop on day 3
  // keeps its place.
  struct Want {
    json::value id;
    long long day, order;
    bool backup;
  } want[] = {{idea.at("id"), 0, 0, false},
              {day4.at("id"), 0, 1, true},
              {day5.at("id"), 0, 2, false},
              {keep.at("id"), 3, 0, false}};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& s = stops[i].as_object();
    EXPECT_EQ(s.at("id"), want[i].id) << i;
    EXPECT_EQ(s.at("day_number"), want[i].day) << i;
    EXPECT_EQ(s.at("order"), want[i].order) << i;
    EXPECT_EQ(s.at("is_backup"), want[i].backup) << i;
  }
  // Nothing may remain for days 4 and 5, including the slot that held the museum stop.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ? AND day_number > 3", trip),
            0);
}

TEST_P(TripsApi, DateChangesWithoutStrandedPlans) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-05");
  // Day 2 exists at every length used below, so no change should strand this stop.
  const auto stop = addStop(trip, {{"place_id", cafe}, {"day_number", 2}});
  // Empty days go silently.
  ASSERT_EQ(call("PUT", "/api/trips/" + trip, {{"end_date", "2026-05-03"}}).status, 200);
  // The removed days 4 and 5 had no plans, so no conflict is raised and no consent is needed.
  EXPECT_EQ(scalar("SELECT MAX(day_number) FROM trip_containers WHERE trip_id = ?", trip), 3);
  // Extending adds days; moving the start with the same length keeps day numbers.
  ASSERT_EQ(call("PUT", "/api/trips/" + trip, {{"end_date", "2026-05-06"}}).status, 200);
  // 1 to 6 May is six days, so three unscheduled containers were added to the three that were
  // left.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ? AND kind = 'unscheduled'",
                   trip),
            6);
  ASSERT_EQ(call("PUT", "/api/trips/" + trip,
                 {{"start_date", "2026-05-08"}, {"end_date", "2026-05-13"}})
                .status,
            200);
  auto stops = listStops(trip);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].at("id"), stop.at("id"));
  // 8 to 13 May is again six days. The stop follows the trip by its number, moving from 2 May to 9
  // May.
  EXPECT_EQ(stops[0].at("day_number"), 2);
}

TEST_P(TripsApi, DeleteRemovesItineraryAndKeepsPhotos) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-02");
  addStop(trip, {{"place_id", cafe}});
  const std::string photo = makePhoto(trip, std::nullopt, std::nullopt);
  // An outsider gets the same 404 as for an unknown trip, and the member's deletion below shows
  // that the trip was still there.
  EXPECT_EQ(call("DELETE", "/api/trips/" + trip, nullptr, outsider.token).status, 404);
  auto res = call("DELETE", "/api/trips/" + trip);
  ASSERT_EQ(res.status, 204) << res.body;
  EXPECT_EQ(call("GET", "/api/trips/" + trip).status, 404);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trip_stops WHERE trip_id = ?", trip), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ?", trip), 0);
  // The photo outlives the trip and only loses its link to it.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE id = ? AND trip_id IS NULL", photo), 1);
  // makePhoto names no user, so the deletion is expected to leave the photo with one; without trip
  // or user nothing would tie it to anybody.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE id = ? AND user_id IS NOT NULL", photo), 1);
}

TEST_P(TripsApi, FailedDeleteLeavesTheItineraryInPlace) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-02");
  addStop(trip, {{"place_id", cafe}});
  {
    // Make the final soft-delete step fail after the earlier steps ran.
    db::Session s(server().db());
    // PostgreSQL triggers need a separate function to call, while SQLite takes the body inline.
    // Both refuse any update of trips, so deletes on the other tables still go through.
    if (server().db().isPostgres()) {
      s.sql() << "CREATE FUNCTION refuse_trip_update() RETURNS trigger AS $$ BEGIN "
                 "RAISE EXCEPTION 'refused'; END; $$ LANGUAGE plpgsql";
      s.sql() << "CREATE TRIGGER refuse_trip_update BEFORE UPDATE ON trips FOR EACH ROW "
                 "EXECUTE FUNCTION refuse_trip_update()";
    } else {
      s.sql() << "CREATE TRIGGER refuse_trip_update BEFORE UPDATE ON trips "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END";
    }
  }
  auto res = call("DELETE", "/api/trips/" + trip);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.json().at("error"), "failed to delete trip");
  // The stop is back, so the earlier steps were undone together with the failed one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trip_stops WHERE trip_id = ?", trip), 1);
  // Two unscheduled containers for the two days plus the shortlist.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ?", trip), 3);
}

// A stop added by another request between the shortening's check and its write must not be
// moved to the shortlist silently: either the shortening sees it (409) or the stop is refused.
TEST_P(TripsApi, StopAddedDuringAShorteningIsNeverMovedSilently) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-05");
  // Guards pendingAdd, which the hook uses on whichever thread prepares a statement and the test
  // body reads afterwards.
  std::mutex m;
  std::future<HttpResult> pendingAdd;
  auto& db = server().db();
  // The hook runs when the shortening prepares its write of the trip row: after its check.
  auto hook = [&](const std::string& q) {
    std::lock_guard lock(m);
    // Only the first matching write starts the add. Once the future is assigned it is valid, so
    // later updates of trips pass straight through.
    if (q.rfind("UPDATE \"trips\" SET", 0) == 0 && !pendingAdd.valid()) {
      pendingAdd = std::async(std::launch::async, [&] {
        return call("POST", "/api/trips/" + trip + "/places",
                    {{"place_id", museum}, {"day_number", 5}});
      });
      // Finished: nothing held the trip. Still waiting: the shortening holds it, so the add
      // runs after its commit.
      pendingAdd.wait_for(std::chrono::seconds(2));
    }
    // The statement is returned unchanged; the hook only watches.
    return q;
  };
  // Which connection will serve the request is not known in advance, so each one in the pool gets
  // the hook.
  for (std::size_t i = 0; i < db.poolSize(); ++i) db.pool().at(i).set_query_transformation(hook);
  auto shorten = call("PUT", "/api/trips/" + trip, {{"end_date", "2026-05-03"}});
  bool started;
  {
    // The lock is held just long enough to read the flag. Keeping it during the wait below would
    // deadlock, because the add's own statements take the same lock inside the hook.
    std::lock_guard lock(m);
    started = pendingAdd.valid();
  }
  // The add's own statements still pass through the hook: it is removed only once they are done.
  if (started) pendingAdd.wait();
  // The hook refers to local variables of this test, so it must be replaced on each connection
  // before they go out of scope.
  for (std::size_t i = 0; i < db.poolSize(); ++i) {
    db.pool().at(i).set_query_transformation([](const std::string& q) { return q; });
  }
  // Checked only after the hooks are gone, because a failure returns from the test here.
  ASSERT_TRUE(started) << "the shortening never wrote the trip";
  std::lock_guard lock(m);
  const HttpResult added = pendingAdd.get();
  const std::optional<HttpResult> add = added;
  // Either request may win. If the shortening went through, day 5 no longer exists in a three-day
  // trip, so the add must be refused and no stop may be found, on the shortlist or elsewhere.
  // Otherwise the add came first and the shortening must report the conflict.
  if (shorten.status == 200) {
    EXPECT_EQ(add->status, 400) << add->body;
    EXPECT_EQ(add->json().at("error"), "day is outside the trip's dates");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM trip_stops WHERE trip_id = ?", trip), 0);
  } else {
    EXPECT_EQ(shorten.status, 409) << shorten.body;
    EXPECT_EQ(add->status, 201) << add->body;
  }
}

TEST_P(TripsApi, OtherGroupsTripsAreNotFound) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-02");
  // A real slot, so the slot paths below fail because of the trip and not because the slot is
  // unknown.
  const std::string slot = makeSlot(trip, 1);
  // Covers reading and writing of the trip and what hangs on it. The cafe's place id stands where
  // a stop id belongs, and some bodies are empty objects. The answer must still be about the trip,
  // so access is decided before the stop or the body is looked at.
  struct Case {
    std::string method, path;
    json::value body;
  } cases[] = {
      {"GET", "/api/trips/" + trip, nullptr},
      {"PUT", "/api/trips/" + trip, json::object{{"title", "x"}}},
      {"DELETE", "/api/trips/" + trip, nullptr},
      {"GET", "/api/trips/" + trip + "/timeline", nullptr},
      {"GET", "/api/trips/" + trip + "/places", nullptr},
      {"POST", "/api/trips/" + trip + "/places", json::object{{"place_id", foreign}}},
      {"PUT", "/api/trips/" + trip + "/places/reorder", json::object{}},
      {"PUT", "/api/trips/" + trip + "/places/" + cafe, json::object{}},
      {"DELETE", "/api/trips/" + trip + "/places/" + cafe, nullptr},
      {"GET", "/api/trips/" + trip + "/slots", nullptr},
      {"POST", "/api/trips/" + trip + "/slots", json::object{}},
      {"PUT", "/api/trips/" + trip + "/slots/" + slot, json::object{}},
      {"DELETE", "/api/trips/" + trip + "/slots/" + slot, nullptr},
      {"POST", "/api/trips/" + trip + "/slots/" + slot + "/places", json::object{}},
      {"GET", "/api/trips/not-a-uuid", nullptr},
  };
  for (const auto& c : cases) {
    auto res = call(c.method, c.path, c.body, outsider.token);
    EXPECT_EQ(res.status, 404) << c.method << " " << c.path;
    // The whole text is compared, so a trip that exists but is hidden and an id that is not a UUID
    // look exactly alike to the caller.
    EXPECT_EQ(res.body, R"({"error":"trip not found","code":"HTTP_404"})") << c.path;
  }
}

// Runs each of the tests above once for every database kind, so the expected results have to hold
// on all of them.
INSTANTIATE_TEST_SUITE_P(Db, TripsApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
