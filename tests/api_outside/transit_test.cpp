/*
 * Checks how travel legs between the stops of a trip are computed and stored, along with the
 * distance table and the transit directions endpoint. The fixture creates a group and a trip, adds
 * stops through the API, and scripts the Google route matrix and single route answers. After a
 * computation the tests read the stored leg straight from the database, because the reply only
 * gives a count of updated legs. Stops, pins and upstream answers persist within a test, so the
 * order of steps matters: several checks depend on what an earlier computation left behind.
 */
#include <soci/soci.h>

#include <boost/json.hpp>
#include <functional>

#include "api_outside/outside_fixture.hpp"
#include "db/database.hpp"
#include "model/record.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

class TransitApi : public OutsideApi {
 protected:
  void SetUp() override {
    OutsideApi::SetUp();
    // `GTEST_SKIP` in the base `SetUp` only returns from that function, so without this check the
    // setup would carry on with a fixture that is not ready.
    if (IsSkipped()) return;
    group = server().createGroup(sharer.id);
    auto res = post("/api/trips", json::object{{"title", "T"}, {"start_date", "2027-03-01"},
                                               {"end_date", "2027-03-03"}, {"group_id", group}});
    // A fatal failure in `SetUp` keeps GoogleTest from running the test body, so no test goes on
    // without a trip id.
    ASSERT_EQ(res.status, 201) << res.body;
    trip = std::string(res.json().at("id").as_string());
  }

  std::string place(double lat, double lng) {
    const auto res = post("/api/places", json::object{{"group_id", group}, {"name", "p"}, {"lat", lat}, {"lng", lng}});
    // The helpers use `EXPECT` because the `ASSERT` macros return without a value and so only
    // compile in functions that return void.
    EXPECT_EQ(res.status, 201) << res.body;
    return std::string(res.json().at("id").as_string());
  }
  // A stop of a new place on `day` (0: the shortlist); returns {stop id, place id}.
  std::pair<std::string, std::string> stop(long long day, double lat, double lng) {
    const std::string p = place(lat, lng);
    // `order` rises with every stop in the test, whatever its day, so stops on one day follow each
    // other in the order they were created.
    const auto res = post("/api/trips/" + trip + "/places",
                          json::object{{"place_id", p}, {"day_number", day}, {"order", ++order}});
    EXPECT_EQ(res.status, 201) << res.body;
    return {std::string(res.json().at("id").as_string()), p};
  }
  // Reads the stored leg as JSON, with SQL NULL turned into JSON null. A stop id that matches no
  // row also gives null, because `out` starts that way, so a null result alone does not prove the
  // stop exists.
  json::value leg(const std::string& stopId) {
    db::Session s(server().db());
    json::value out;
    model::queryRows(s, "SELECT transit_from_prev FROM trip_stops WHERE id = ?", {stopId}, [&](const soci::row& r) {
      const auto text = model::getOptText(r, 0);
      out = text ? json::parse(*text) : json::value(nullptr);
    });
    return out;
  }
  // Matrices where the pair (i, i+1) of a call takes seconds(mode, i) (negative: no route).
  void matrix(std::function<long long(const std::string& mode, std::size_t i)> seconds) {
    // `seconds` is captured by value because the handler runs later, when requests arrive, after
    // this function has returned.
    routes.answerWith(kRouteMatrix, [seconds](const StandIn::Seen& s) {
      const auto body = json::parse(s.body).as_object();
      const std::string mode(body.at("travelMode").as_string());
      const std::size_t n = body.at("origins").as_array().size();
      json::array out;
      // Only neighbouring pairs are answered, not the full square. `i` counts within one request,
      // so it starts again at 0 in a second batch. Writing the bound as `i + 1 < n` avoids the
      // unsigned wraparound that `n - 1` would cause for an empty list.
      for (std::size_t i = 0; i + 1 < n; ++i) {
        const long long sec = seconds(mode, i);
        // The distance encodes both the mode and the pair: pair 2 gives 300 on foot and 3000
        // otherwise. A test can therefore tell from a stored leg which matrix entry it came from.
        // A negative time is sent as "0s" with `ROUTE_NOT_FOUND`, so code that ignored the
        // condition would show up as a zero-minute leg.
        out.push_back(json::object{{"originIndex", i}, {"destinationIndex", i + 1},
                                   {"duration", std::to_string(sec < 0 ? 0 : sec) + "s"},
                                   {"distanceMeters", mode == "WALK" ? 100 * (i + 1) : 1000 * (i + 1)},
                                   {"condition", sec < 0 ? "ROUTE_NOT_FOUND" : "ROUTE_EXISTS"}});
      }
      return http::Response::bytes(200, "application/json", json::serialize(out));
    });
  }
  HttpResult compute() { return post("/api/trips/" + trip + "/transit", json::object{}); }

  std::string group, trip;
  // GoogleTest builds a new fixture object for each test, so the numbering starts over every time.
  long long order = 0;
};

TEST_P(TransitApi, LegsFollowTheWalkRuleAcrossDaysAndSkipShortlistAndUnplacedStops) {
  const auto a = stop(1, 25.01, 121.51);
  const auto b = stop(1, 25.02, 121.52);
  stop(0, 25.03, 121.53);  // shortlist
  stop(1, 0, 0);           // no coordinates
  const auto e = stop(2, 25.05, 121.55);
  const auto f = stop(3, 25.06, 121.56);
  // a→b walks 10 min; b→e walks 19 min but drives 6; e→f has no driving route and walks 40.
  matrix([](const std::string& mode, std::size_t i) -> long long {
    // 600 s keeps the walk although driving takes only 120 s. 1081 s is one second over 18
    // minutes, and there the 360 s drive is expected. For the last pair the walk is longest, but
    // it is the only route.
    if (mode == "WALK") return std::vector<long long>{600, 1081, 2400}[i];
    return std::vector<long long>{120, 360, -1}[i];
  });
  const auto res = compute();
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, R"({"updated":3})");
  // The first stop has nothing before it, so it gets no leg, and four usable stops give the three
  // updates reported above.
  EXPECT_EQ(leg(a.first), json::value(nullptr));
  EXPECT_EQ(leg(b.first), json::parse(R"({"mode":"walk","min":10,"distance_m":100,"from_place_id":")" + a.second + "\"}"));
  // This leg starts at `b`, on the previous day. The shortlisted and unplaced stops created in
  // between take no matrix index, so b→e is pair 1 and its drive distance is 2000.
  EXPECT_EQ(leg(e.first), json::parse(R"({"mode":"drive","min":6,"distance_m":2000,"from_place_id":")" + b.second + "\"}"));
  EXPECT_EQ(leg(f.first), json::parse(R"({"mode":"walk","min":40,"distance_m":300,"from_place_id":")" + e.second + "\"}"));

  const auto seen = routes.seen(kRouteMatrix);
  // One request per mode: driving first, then walking, which must not carry a routing preference.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("X-Goog-Api-Key"), "test-key");
  EXPECT_EQ(seen[0].header("X-Goog-FieldMask"), "originIndex,destinationIndex,duration,distanceMeters,condition");
  const auto drive = json::parse(seen[0].body).as_object();
  EXPECT_EQ(drive.at("travelMode"), "DRIVE");
  EXPECT_EQ(drive.at("routingPreference"), "TRAFFIC_AWARE");
  EXPECT_EQ(drive.at("origins").as_array().size(), 4u);
  EXPECT_EQ(drive.at("origins").as_array()[0], json::parse(R"({"waypoint":{"location":{"latLng":{"latitude":25.01,"longitude":121.51}}}})"));
  // The same list is sent on both sides, so the leg from stop i to the next one is the entry at
  // origin i and destination i + 1.
  EXPECT_EQ(drive.at("destinations"), drive.at("origins"));
  EXPECT_FALSE(json::parse(seen[1].body).as_object().contains("routingPreference"));
}

// A request holds at most 25 stops. The first batch covers stops 0 to 24 and the second starts
// again at stop 24, giving 24 + 1 = 25 legs. Without the shared stop, the leg from 24 to 25 would
// be lost.
TEST_P(TransitApi, TwentySixStopsTakeTwoBatchesSharingOneStop) {
  std::vector<std::pair<std::string, std::string>> stops;
  for (int i = 0; i < 26; ++i) stops.push_back(stop(1, 10 + i * 0.01, 20));
  matrix([](const std::string&, std::size_t) { return 60; });
  EXPECT_EQ(compute().body, R"({"updated":25})");
  const auto seen = routes.seen(kRouteMatrix);
  ASSERT_EQ(seen.size(), 4u);
  std::vector<std::size_t> sizes;
  for (const auto& s : seen) sizes.push_back(json::parse(s.body).at("origins").as_array().size());
  // Both modes are requested for a batch before the next batch starts, hence 25, 25, 2, 2 and not
  // 25, 2, 25, 2.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{25, 25, 2, 2}));
  // 10 + 24 * 0.01 = 10.24, so the second batch really begins with stop 24.
  EXPECT_EQ(json::parse(seen[2].body).at("origins").as_array()[0].at("waypoint").at("location").at("latLng").at("latitude"),
            10.24);
  // The pair index inside the second batch is 0, and it has to be mapped back to stop 24 in the
  // full list.
  EXPECT_EQ(leg(stops[25].first).at("from_place_id"), json::value(stops[24].second));
}

TEST_P(TransitApi, PinnedModesAndFailuresKeepOrReplaceLegs) {
  const auto a = stop(1, 25.01, 121.51);
  const auto b = stop(1, 25.02, 121.52);
  const auto c = stop(1, 25.03, 121.53);
  // With 300 s on foot and 120 s by car, both legs are walks under the automatic rule. Any other
  // mode stored later in this test must therefore come from a pin.
  matrix([](const std::string& mode, std::size_t) { return mode == "WALK" ? 300 : 120; });
  ASSERT_EQ(compute().body, R"({"updated":2})");

  // Pin b→c to transit: a route of 25 minutes replaces the walk leg.
  auto res = post("/api/trips/" + trip + "/transit/segment", json::object{{"trip_place_id", c.first}, {"mode", "transit"}});
  EXPECT_EQ(res.body, R"({"transit_mode_override":"transit"})");
  // 1500 s is 25 minutes. A pinned transit leg is asked for through the single route call, not the
  // matrix.
  routes.answer(kComputeRoutes, 200, R"({"routes":[{"duration":"1500s","distanceMeters":4200}]})");
  EXPECT_EQ(compute().body, R"({"updated":2})");
  EXPECT_EQ(leg(c.first), json::parse(R"({"mode":"transit","min":25,"distance_m":4200,"from_place_id":")" + b.second + "\"}"));
  const auto ask = json::parse(routes.seen(kComputeRoutes).back().body).as_object();
  EXPECT_EQ(ask.at("travelMode"), "TRANSIT");
  EXPECT_EQ(ask.at("computeAlternativeRoutes"), true);
  EXPECT_FALSE(ask.contains("departureTime"));

  // Google finds no route: the stop keeps its previous leg.
  routes.answer(kComputeRoutes, 200, "{}");
  // Only the leg to `b` is counted. The leg to `c` is neither cleared nor replaced by the walk
  // that the matrix still offers.
  EXPECT_EQ(compute().body, R"({"updated":1})");
  EXPECT_EQ(leg(c.first).at("mode"), "transit");

  // Pinned to drive; both matrices failing leaves every leg as it was.
  post("/api/trips/" + trip + "/transit/segment", json::object{{"trip_place_id", b.first}, {"mode", "drive"}});
  // The pin to drive beats the shorter-than-limit walk. The count is 1 because the transit pin on
  // `c` still gets no route.
  EXPECT_EQ(compute().body, R"({"updated":1})");
  EXPECT_EQ(leg(b.first).at("mode"), "drive");
  routes.answer(kRouteMatrix, 500, "down");
  EXPECT_EQ(compute().body, R"({"updated":0})");
  EXPECT_EQ(leg(b.first).at("mode"), "drive");

  // Back to automatic.
  res = post("/api/trips/" + trip + "/transit/segment", json::object{{"trip_place_id", b.first}, {"mode", "auto"}});
  EXPECT_EQ(res.body, R"({"transit_mode_override":"auto"})");
  db::Session s(server().db());
  // Starts with a value so that the check below fails if the query finds no row. "auto" is
  // returned to the caller as a word but stored as SQL NULL.
  std::optional<std::string> stored = "x";
  model::queryRows(s, "SELECT transit_mode_override FROM trip_stops WHERE id = ?", {b.first},
                   [&](const soci::row& r) { stored = model::getOptText(r, 0); });
  EXPECT_FALSE(stored);
  (void)a;
}

TEST_P(TransitApi, SegmentEndpointChecksItsInput) {
  const auto a = stop(1, 25.01, 121.51);
  // A second trip in the same group, used below to show that a stop is looked up within the trip
  // named in the path and not by its id alone.
  const std::string other = [&] {
    auto res = post("/api/trips", json::object{{"title", "U"}, {"start_date", "2027-03-01"},
                                               {"end_date", "2027-03-01"}, {"group_id", group}});
    return std::string(res.json().at("id").as_string());
  }();
  const std::string path = "/api/trips/" + trip + "/transit/segment";
  // An id of the wrong JSON type counts as an invalid body, like broken JSON, while a missing id
  // or an unknown mode gets its own message. An id that matches no stop is a 404.
  const std::pair<std::string, json::value> cases[] = {
      {"[1", json::value(errorBody("invalid body", 400))},
      {R"({"trip_place_id":7,"mode":"walk"})", json::value(errorBody("invalid body", 400))},
      {R"({"mode":"walk"})", json::value(errorBody("trip_place_id and a valid mode are required", 400))},
      {R"({"trip_place_id":")" + a.first + R"(","mode":"fly"})",
       json::value(errorBody("trip_place_id and a valid mode are required", 400))},
      {R"({"trip_place_id":"nope","mode":"walk"})", json::value(errorBody("stop not found in this trip", 404))},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(call("POST", path, body).json(), want) << body;
  // The stop exists but belongs to the first trip, and the answer is the same as for an unknown
  // id.
  EXPECT_EQ(call("POST", "/api/trips/" + other + "/transit/segment",
                 R"({"trip_place_id":")" + a.first + R"(","mode":"walk"})").json(),
            json::value(errorBody("stop not found in this trip", 404)));
  // A stranger does not see the trip at all.
  EXPECT_EQ(call("POST", path, R"({"trip_place_id":")" + a.first + R"(","mode":"walk"})", member.token).status, 404);
}

TEST_P(TransitApi, ComputationNeedsAKeyAndTwoStops) {
  // The caller is refused before the stops are looked at, since the trip has none yet.
  EXPECT_EQ(call("POST", "/api/trips/" + trip + "/transit", "{}", member.token).json().at("code"), "PAID_API_FORBIDDEN");
  stop(1, 25.01, 121.51);
  EXPECT_EQ(compute().body, R"({"note":"not enough stops with coordinates","updated":0})");
  clearKey();
  // The trip still has a single stop, which gave a note with status 200 a moment ago. Getting 503
  // now shows that the key is checked before the stops are counted.
  const auto res = compute();
  EXPECT_EQ(res.status, 503);
  // The message contains `)"`, which would end a plain raw string early, hence the `x` delimiter.
  EXPECT_EQ(res.body,
            R"x({"error":"transit computation requires a Google Places API key (set it in backend settings)","code":"NOT_CONFIGURED"})x");
  EXPECT_EQ(routes.calls(kRouteMatrix), 0u);
}

TEST_P(TransitApi, DistanceTable) {
  const json::array three{json::object{{"name", "Taipei"}, {"lat", 25.033}, {"lng", 121.5654}},
                          json::object{{"name", "Taichung"}, {"lat", 24.1477}, {"lng", 120.6736}},
                          json::object{{"name", "Kaohsiung"}, {"lat", 22.6273}, {"lng", 120.3014}}};
  // When the matrix call fails, the table falls back to straight-line distances. These have no
  // travel time, so `duration_min` is left out instead of being reported as zero.
  routes.answer(kRouteMatrix, 500, "nope");
  auto res = post("/api/distance-matrix", json::object{{"points", three}});
  ASSERT_EQ(res.status, 200) << res.body;
  const auto pairs = res.json().at("pairs").as_array();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(res.json().at("source"), "haversine");
  EXPECT_GE(pairs[0].at("distance_km").to_number<double>(), pairs[1].at("distance_km").to_number<double>());
  EXPECT_GE(pairs[1].at("distance_km").to_number<double>(), pairs[2].at("distance_km").to_number<double>());
  EXPECT_FALSE(pairs[0].as_object().contains("duration_min"));

  // Two of the four entries survive. The reverse direction 1→0 is ignored and the pair without a
  // route is dropped, not filled in with a straight-line distance. 7261 s is just over 121 minutes
  // and rounds up to 122, 170449 m becomes 170.4 km, and 200050 m becomes 200.1 km.
  routes.answer(kRouteMatrix, 200,
                R"([{"originIndex":0,"destinationIndex":1,"duration":"7261s","distanceMeters":170449,"condition":"ROUTE_EXISTS"},
                    {"originIndex":1,"destinationIndex":0,"duration":"7000s","distanceMeters":170000,"condition":"ROUTE_EXISTS"},
                    {"originIndex":0,"destinationIndex":2,"duration":"60s","distanceMeters":350,"condition":"ROUTE_NOT_FOUND"},
                    {"originIndex":1,"destinationIndex":2,"duration":"10800s","distanceMeters":200050,"condition":"ROUTE_EXISTS"}])");
  res = post("/api/distance-matrix", json::object{{"points", three}});
  EXPECT_EQ(res.body,
            R"({"count":2,"pairs":[{"from":"Taichung","to":"Kaohsiung","distance_km":200.1,"duration_min":180},)"
            R"({"from":"Taipei","to":"Taichung","distance_km":170.4,"duration_min":122}],"source":"google_routes"})");

  const std::pair<std::string, std::string> bad[] = {
      {"{", "invalid request body"},
      {R"({"points":[{"name":"a","lat":"x","lng":1},{"name":"b","lat":1,"lng":1}]})", "invalid request body"},
      {R"({"points":[{"name":"a","lat":1,"lng":1}]})", "need 2-25 points"},
      {R"({})", "need 2-25 points"},
  };
  for (const auto& [body, message] : bad) EXPECT_EQ(call("POST", "/api/distance-matrix", body).json().at("error"), json::value(message));
  json::array many;
  // One more than the upper limit of 25. The single point above tests the lower limit.
  for (int i = 0; i < 26; ++i) many.push_back(json::object{{"name", "p"}, {"lat", 1}, {"lng", 1}});
  EXPECT_EQ(post("/api/distance-matrix", json::object{{"points", many}}).json().at("error"), "need 2-25 points");
}

TEST_P(TransitApi, DistanceTableWithoutKeyIsHaversineLargestFirst) {
  clearKey();
  // All points lie on the equator, where a thousandth of a degree is about 111.2 m, so the
  // distances are easy to check by hand. A-B and B-C both print as 0.1, yet A-B must come first.
  const json::array pts{json::object{{"name", "A"}, {"lat", 0.0}, {"lng", 0.001}},
                        json::object{{"name", "B"}, {"lat", 0.0}, {"lng", 0.002}},
                        json::object{{"name", "C"}, {"lat", 0.0}, {"lng", 0.0025}}};
  // A-B 111.2 m, A-C 166.8 m, B-C 55.6 m: one decimal of a kilometre, halves away from zero.
  EXPECT_EQ(post("/api/distance-matrix", json::object{{"points", pts}}).body,
            R"({"count":3,"pairs":[{"from":"A","to":"C","distance_km":0.2},{"from":"A","to":"B","distance_km":0.1},)"
            R"({"from":"B","to":"C","distance_km":0.1}],"source":"haversine"})");
  EXPECT_EQ(routes.calls(kRouteMatrix), 0u);
}

TEST_P(TransitApi, DirectionsTool) {
  const std::string body = R"({"origin":{"lat":25.03,"lng":121.56},"destination":{"lat":25.05,"lng":121.52},"departure_time":"2027-03-01T09:00:00Z"})";
  // An origin of 0, 0 is treated as missing coordinates and not as a real place.
  EXPECT_EQ(call("POST", "/api/transit-directions", R"({"origin":{"lat":0,"lng":0},"destination":{"lat":1,"lng":1}})").json(),
            json::value(errorBody("origin and destination lat/lng are required", 400)));
  EXPECT_EQ(call("POST", "/api/transit-directions", "nope").json(), json::value(errorBody("invalid request body", 400)));

  // A step without `transitDetails` is reported as a walk, with 300 s becoming 5 minutes. A step
  // with them takes its mode from the vehicle type. The total of 1260 s gives 21 minutes.
  routes.answer(kComputeRoutes, 200,
                R"({"routes":[{"duration":"1260s","distanceMeters":5000,"legs":[{"steps":[{"staticDuration":"300s"},
                  {"transitDetails":{"transitLine":{"name":"Blue","vehicle":{"type":"SUBWAY"}},"stopCount":4}}]}]}]})");
  auto res = call("POST", "/api/transit-directions", body);
  EXPECT_EQ(res.body,
            R"({"count":1,"routes":[{"duration_min":21,"distance_meters":5000,"steps":[{"mode":"WALK","walk_min":5},)"
            R"({"mode":"SUBWAY","line":"Blue","stop_count":4}]}]})");
  const auto ask = json::parse(routes.seen(kComputeRoutes).back().body).as_object();
  // The departure time is passed on exactly as the caller wrote it.
  EXPECT_EQ(ask.at("departureTime"), "2027-03-01T09:00:00Z");
  // Here `location` sits directly under the origin, whereas the matrix request wraps it in
  // `waypoint`.
  EXPECT_EQ(ask.at("origin"), json::parse(R"({"location":{"latLng":{"latitude":25.03,"longitude":121.56}}})"));
  EXPECT_EQ(routes.seen(kComputeRoutes).back().header("X-Goog-FieldMask"),
            "routes.duration,routes.distanceMeters,routes.legs.steps.travelMode,routes.legs.steps.staticDuration,"
            "routes.legs.steps.transitDetails");

  routes.answer(kComputeRoutes, 400, R"({"error":"bad"})");
  // The caller gets a fixed message, and Google's own status and text are not passed on.
  EXPECT_EQ(call("POST", "/api/transit-directions", body).json(), json::value(errorBody("transit directions failed", 502)));
  clearKey();
  res = call("POST", "/api/transit-directions", body);
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(res.json().at("code"), "NOT_CONFIGURED");
  EXPECT_EQ(res.json().at("error"), "transit directions requires a Google Places API key (set it in backend settings)");
}

INSTANTIATE_TEST_SUITE_P(Db, TransitApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
