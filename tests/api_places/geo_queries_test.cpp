// The map queries through HTTP: places near a point with distances, and inside a box.
#include <algorithm>

#include "places_fixture.hpp"
#include "geo/geo.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

constexpr double kLat = 25.0330, kLng = 121.5654;

// A point `meters` north of the centre.
double northOf(double meters) { return kLat + meters / geo::kMetersPerDegree; }

// The extra text lands after a finished query string, so it must be empty or start with '&'. The
// centre is spelled out here and equals kLat and kLng; a change to one must be made in the other,
// or the distances expected below stop matching.
std::string nearbyQuery(const std::string& extra) {
  return "/api/places/nearby?lat=25.033&lng=121.5654" + extra;
}

// Two rows are set nearer than any expected one: "theirs" at 10 m in the outsider's group and
// "archived" at 20 m. If the group scope or the status filter were lost, they would head the
// answer.
TEST_P(PlacesApi, NearbyKeepsTheCallersPlacesWithinTheRadiusNearestFirst) {
  place(groupA, "4.9 km", northOf(4900), kLng);
  place(groupB, "1 km", northOf(1000), kLng);
  place(groupA, "5.5 km", northOf(5500), kLng);
  place(groupC, "theirs", northOf(10), kLng);
  place(groupA, "no coordinates", 0, 0);
  const auto archived = place(groupA, "archived", northOf(20), kLng);
  ASSERT_EQ(call("PUT", "/api/places/" + archived + "/archive").status, 200);

  // Without a radius the search reaches 5 km, so 4.9 km is in and 5.5 km is out, and unreadable
  // text falls back to that same radius. A negative radius is taken as given and finds nothing. A
  // group filter can only narrow the caller's scope, so a foreign or malformed group gives an
  // empty list with status 200.
  struct Case {
    std::string extra;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"1 km", "4.9 km"}},
      {"&radius=4", {"1 km"}},
      {"&radius=6", {"1 km", "4.9 km", "5.5 km"}},
      {"&radius=abc", {"1 km", "4.9 km"}},
      {"&radius=-1", {}},
      {"&radius=1e300", {"1 km", "4.9 km", "5.5 km"}},
      {"&group_id=" + groupA, {"4.9 km"}},
      {"&group_id=" + groupC, {}},
      {"&group_id=bogus", {}},
  };
  for (const auto& c : cases) {
    auto res = call("GET", nearbyQuery(c.extra));
    ASSERT_EQ(res.status, 200) << c.extra << res.body;
    EXPECT_EQ(names(res.json()), c.want) << c.extra;
  }

  // Parsed objects keep the order of the text, so front and back show that the distance is
  // appended after the place's own fields. The row lies 1000 / kMetersPerDegree degrees north,
  // which must convert back to 1000 m within a centimetre.
  auto first = call("GET", nearbyQuery("")).json().as_array().at(0).as_object();
  EXPECT_EQ(keysOf(first).back(), "distance_meters");
  EXPECT_NEAR(first.at("distance_meters").as_double(), 1000, 0.01);
  EXPECT_EQ(keysOf(first).front(), "id");
}

// The two rows stand on either side of the 50 km cap. A radius of 52 would reach the 51 km row if
// it were used as given, yet the answer still stops at 49 km.
TEST_P(PlacesApi, NearbySearchesAtMostFiftyKilometres) {
  place(groupA, "49 km", northOf(49000), kLng);
  place(groupA, "51 km", northOf(51000), kLng);
  struct Case {
    std::string extra;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"&radius=49.5", {"49 km"}},
      {"&radius=50", {"49 km"}},
      {"&radius=52", {"49 km"}},
      {"&radius=20000", {"49 km"}},
      {"&radius=1e300", {"49 km"}},
  };
  for (const auto& c : cases) {
    auto res = call("GET", nearbyQuery(c.extra));
    ASSERT_EQ(res.status, 200) << c.extra << res.body;
    EXPECT_EQ(names(res.json()), c.want) << c.extra;
  }
}

// A latitude of 0 gets the same 400 as a missing one. Texts such as "nan" and "inf", which many
// number parsers accept, are refused as well.
TEST_P(PlacesApi, NearbyRequiresBothCoordinates) {
  const char* queries[] = {"", "?lat=25", "?lng=121", "?lat=0&lng=121", "?lat=abc&lng=121",
                           "?lat=nan&lng=121", "?lat=25&lng=inf"};
  for (const char* q : queries) {
    auto res = call("GET", std::string("/api/places/nearby") + q);
    EXPECT_EQ(res.status, 400) << q;
    EXPECT_EQ(res.json().at("error"), "lng and lat are required") << q;
  }
}

TEST_P(PlacesApi, NearbyAnswersAtMostFiftyPlaces) {
  {
    db::Tx tx(server().db());
    // The rows stand 10 m apart and the last is 600 m away, well inside the default radius, so
    // only the row limit can shorten the answer. Nearest first, the fiftieth row is p49 at 500 m.
    for (int i = 0; i < 60; ++i) {
      model::Place p;
      p.group_id = groupA;
      p.name = "p" + std::to_string(i);
      p.lat = northOf(10.0 * (i + 1));
      p.lng = kLng;
      model::insert(tx, p);
    }
    tx.commit();
  }
  auto got = names(call("GET", nearbyQuery("")).json());
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(got.front(), "p0");
  EXPECT_EQ(got.back(), "p49");
}

TEST_P(PlacesApi, BoundsListsTheCallersPlacesInsideTheBox) {
  place(groupA, "inside", 35.5, 135.5);
  place(groupB, "inside B", 35.1, 135.9);
  place(groupA, "outside", 37, 135.5);
  place(groupC, "theirs", 35.5, 135.5);
  place(groupA, "origin", 0, 0);

  // A corner that is missing or unreadable counts as 0. With no usable corner the box shrinks to
  // the single point 0,0, and since edges are inclusive it still holds "origin".
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"sw_lat=35&sw_lng=135&ne_lat=36&ne_lng=136", {"inside", "inside B"}},
      {"sw_lat=35&sw_lng=135&ne_lat=36&ne_lng=136&group_id=" + groupB, {"inside B"}},
      {"sw_lat=35&sw_lng=135&ne_lat=36&ne_lng=136&group_id=" + groupC, {}},
      {"sw_lat=35&sw_lng=136&ne_lat=36&ne_lng=135", {}},  // across the antimeridian
      {"sw_lat=-1&sw_lng=-1&ne_lat=1&ne_lng=1", {"origin"}},
      {"", {"origin"}},
      {"sw_lat=x&sw_lng=y", {"origin"}},
  };
  for (const auto& c : cases) {
    auto res = call("GET", "/api/places/bounds?" + c.query);
    ASSERT_EQ(res.status, 200) << c.query << res.body;
    auto got = names(res.json());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.query;
  }
}

// The outsider's 500 rows go in before "mine" and share its point. If the limit were applied
// before the group filter, they could use it up and hide the member's row. The outsider's own
// request at the end confirms that the 500 rows really are in the box.
TEST_P(PlacesApi, BoundsLimitCountsOnlyTheCallersPlaces) {
  {
    db::Tx tx(server().db());
    for (int i = 0; i < 500; ++i) {
      model::Place p;
      p.group_id = groupC;
      p.name = "theirs";
      p.lat = 10;
      p.lng = 10;
      model::insert(tx, p);
    }
    tx.commit();
  }
  place(groupA, "mine", 10, 10);
  auto res = call("GET", "/api/places/bounds?sw_lat=9&sw_lng=9&ne_lat=11&ne_lng=11");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(names(res.json()), std::vector<std::string>{"mine"});
  EXPECT_EQ(call("GET", "/api/places/bounds?sw_lat=9&sw_lng=9&ne_lat=11&ne_lng=11", nullptr, outsider.token)
                .json()
                .as_array()
                .size(),
            500u);
}

}  // namespace
}  // namespace wl::test
