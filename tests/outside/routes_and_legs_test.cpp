/*
 * Feeds fixed strings and hand-built structs to the route helpers and compares what comes back:
 * duration text becomes seconds, a number of stops becomes request windows, matrix elements become
 * legs, and raw JSON answers become routes or matrix elements. Results are mostly compared as
 * serialized JSON, so field names and their order are checked along with the values. The one
 * client call here must be refused before a request goes out, so no case needs a server.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/json_text.hpp"
#include "outside/google_routes.hpp"
#include "outside/json_read.hpp"
#include "outside/transit_legs.hpp"

namespace wl::outside {
namespace {

TEST(GoogleDuration, SecondsWithOneTrailingS) {
  // One trailing s may be dropped and the rest must be a whole number: "12ss" still has an s left
  // and "1.5s" has a fraction, so both give 0. A sign is kept, so callers can see a negative
  // duration.
  const std::pair<const char*, long long> cases[] = {{"123s", 123}, {"0s", 0},  {"123", 123}, {"", 0},
                                                     {"s", 0},      {"1.5s", 0}, {"12ss", 0},  {"abc", 0},
                                                     {"-5s", -5}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parseGoogleDuration(text), want) << text;
}

TEST(TransitBatches, WindowsOf25ShareOneStop) {
  // Turns the batches into plain pairs so that a whole list can be compared at once; the end of
  // each pair is exclusive.
  auto windows = [](std::size_t n) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& b : transitBatches(n)) out.emplace_back(b.begin, b.end);
    return out;
  };
  using W = std::vector<std::pair<std::size_t, std::size_t>>;
  // Fewer than two stops make no leg, so there is nothing to request.
  EXPECT_EQ(windows(0), W{});
  EXPECT_EQ(windows(1), W{});
  EXPECT_EQ(windows(2), (W{{0, 2}}));
  EXPECT_EQ(windows(25), (W{{0, 25}}));
  // Each window starts on the last stop of the one before, here stop 24. Without that shared stop
  // the leg from 24 to 25 would be in neither window.
  EXPECT_EQ(windows(26), (W{{0, 25}, {24, 26}}));
  // 49 stops fill two windows exactly, 25 plus 24 new ones. A third would hold stop 48 alone and
  // no leg, so it first appears at 50 stops.
  EXPECT_EQ(windows(49), (W{{0, 25}, {24, 49}}));
  EXPECT_EQ(windows(50), (W{{0, 25}, {24, 49}, {48, 50}}));
}

TEST(TransitLegs, MatrixElementsBecomeLegsRoundedUp) {
  // The first 0 to 1 element is not OK and has to be passed over; the distance of 900 rather than
  // 800 shows that the second one was used.
  const std::vector<MatrixElement> m{{0, 1, 601, 800, false}, {0, 1, 601, 900, true}, {1, 0, 60, 50, true}};
  auto leg = legFromMatrix(m, 0, 1, "walk");
  ASSERT_TRUE(leg);
  // 601 s is just over ten minutes and rounds up to 11, while exactly 60 s stays 1.
  EXPECT_EQ(leg->min, 11);
  EXPECT_EQ(leg->distance_m, 900);
  EXPECT_EQ(legFromMatrix(m, 1, 0, "walk")->min, 1);
  EXPECT_FALSE(legFromMatrix(m, 1, 2, "walk"));
  EXPECT_EQ(serializeJson(toJson(TransitLeg{"walk", 10, 700, "p1"})),
            R"({"mode":"walk","min":10,"distance_m":700,"from_place_id":"p1"})");
}

TEST(TransitLegs, WalkingUpTo18MinutesWinsOverDriving) {
  auto walk = [](long long min) { return std::optional<TransitLeg>(TransitLeg{"walk", min, 1, ""}); };
  auto drive = [](long long min) { return std::optional<TransitLeg>(TransitLeg{"drive", min, 1, ""}); };
  const std::optional<TransitLeg> none;
  // The limit applies only when there is a choice: 18 minutes still walks, 19 drives, but a 40
  // minute walk stands when no drive is known. Below the limit walking wins whatever the drive
  // takes.
  struct Case {
    std::optional<TransitLeg> walk, drive;
    std::string want;  // mode, "" for no leg
  } cases[] = {{walk(18), drive(6), "walk"}, {walk(19), drive(6), "drive"}, {walk(40), none, "walk"},
               {none, drive(6), "drive"},    {none, none, ""},               {walk(1), drive(30), "walk"}};
  for (const auto& c : cases) {
    const auto leg = chooseAutoLeg(c.walk, c.drive);
    EXPECT_EQ(leg ? leg->mode : "", c.want);
  }
}

TEST(TransitAnswer, WalkingBetweenVehiclesIsSummedAndRoundedUp) {
  // Neighbouring walk steps are merged: 61 + 60 = 121 s, rounded up to 3 minutes. The DRIVE step
  // has no transitDetails and comes out as a walk of its own, 30 s rounded up to 1 minute, because
  // the ride separates it from the others.
  const auto routes = routesFromAnswer(R"({"routes":[
    {"duration":"1830s","distanceMeters":9000,"legs":[{"steps":[
      {"travelMode":"WALK","staticDuration":"61s"},
      {"travelMode":"WALK","staticDuration":"60s"},
      {"travelMode":"TRANSIT","staticDuration":"900s","transitDetails":{
        "headsign":"Tamsui","stopCount":5,
        "stopDetails":{"departureStop":{"name":"Taipei 101"},"arrivalStop":{"name":"Taipei Main"},
                       "departureTime":"2026-12-15T10:00:00Z","arrivalTime":"2026-12-15T10:15:00Z"},
        "transitLine":{"name":"Red Line","vehicle":{"type":"SUBWAY"}}}},
      {"travelMode":"DRIVE","staticDuration":"30s"}]}]},
    {"duration":"59s"}]})");
  ASSERT_EQ(routes.size(), 2u);
  // The total is cut down, unlike the walks: 1830 s is 30.5 minutes and gives 30, and the 59 s of
  // the second route give 0.
  EXPECT_EQ(serializeJson(toJson(routes[0])),
            R"({"duration_min":30,"distance_meters":9000,"steps":[{"mode":"WALK","walk_min":3},)"
            R"({"mode":"SUBWAY","line":"Red Line","headsign":"Tamsui","from_stop":"Taipei 101","to_stop":"Taipei Main",)"
            R"("departure":"2026-12-15T10:00:00Z","arrival":"2026-12-15T10:15:00Z","stop_count":5},)"
            R"({"mode":"WALK","walk_min":1}]})");
  EXPECT_EQ(serializeJson(toJson(routes[1])), R"({"duration_min":0,"distance_meters":0,"steps":[]})");
  EXPECT_TRUE(routesFromAnswer("{}").empty());
  // A missing field falls back to zero or an empty list, but a field of the wrong type, here an
  // array in place of an object, is an error.
  EXPECT_THROW(routesFromAnswer(R"({"routes":[{"legs":[{"steps":[{"transitDetails":[]}]}]}]})"), json_read::DecodeError);
}

TEST(MatrixAnswer, ConditionAndMissingIndexes) {
  // The first element leaves out originIndex and the second destinationIndex; an absent index
  // reads as 0. Only ROUTE_EXISTS sets OK.
  const auto m = matrixFromAnswer(R"([{"destinationIndex":1,"duration":"125s","distanceMeters":300,"condition":"ROUTE_EXISTS"},
                                      {"originIndex":1,"condition":"ROUTE_NOT_FOUND"}])");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].OriginIndex, 0);
  EXPECT_EQ(m[0].DestinationIndex, 1);
  EXPECT_EQ(m[0].DurationSec, 125);
  EXPECT_TRUE(m[0].OK);
  EXPECT_FALSE(m[1].OK);
  // The matrix answer is a bare array, so an object at the top level is refused rather than read
  // as an empty matrix.
  EXPECT_THROW(matrixFromAnswer(R"({"error":{}})"), json_read::DecodeError);
}

TEST(RouteMatrix, MoreThan25PointsIsRefusedWithoutACall) {
  const auto r = RouteMatrixMode({"http://127.0.0.1:9", "k", {}}, std::vector<LatLng>(26), "WALK");
  ASSERT_TRUE(r.error);
  // The exact text shows that the size check ended the call, not a failed connection.
  EXPECT_EQ(*r.error, "route matrix supports at most 25 points, got 26");
}

}  // namespace
}  // namespace wl::outside
