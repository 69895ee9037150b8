// The itinerary writes called directly: each refusal in the API's words, and a stop added,
// moved between days, reordered and removed.
#include "ops_fixture.hpp"
#include "trips/itinerary.hpp"
#include "trips/stops.hpp"

namespace wl::trips::testing {
namespace {

// Adds a direct look at the stored rows, so that the tests check what was written and not just
// what the operations return.
class StopOpsTest : public TripOpsTest {
 protected:
  // "day:order" of every stop of the place, by stop order.
  std::vector<std::string> where(const std::string& placeId) {
    db::Session s(db());
    std::vector<std::string> out;
    // A shortlist container has no day number, so COALESCE turns it into 0, the same value callers
    // pass as .day to mean the shortlist. The query filters by place alone, which is enough
    // because the fixture holds a single trip.
    model::queryRows(s,
                     "SELECT COALESCE(c.day_number, 0), s.\"order\" FROM trip_stops s "
                     "JOIN trip_containers c ON c.id = s.container_id WHERE s.place_id = ? ORDER BY s.\"order\"",
                     {placeId}, [&](const soci::row& r) {
                       out.push_back(std::to_string(model::getInt(r, 0)) + ":" + std::to_string(model::getInt(r, 1)));
                     });
    return out;
  }
};

TEST_P(StopOpsTest, AddingAStopRefusesInTheApisWords) {
  // A well-formed id that belongs to no block, so the refusal comes from the lookup and not from
  // the id's shape.
  const std::string noSuchSlot = "0b5c1a3e-8f4d-4c2b-9a1e-2f3d4c5b6a7e";
  struct Case {
    std::string who;
    NewStop in;
    std::string want;
  };
  // Each row breaks one rule and keeps the rest valid, so the message shows which check answered.
  // The trip has three days, which makes day 4 the first one outside it. A malformed place id and
  // a place of another group get the same answer. Among access places, the stop's own place, a
  // place of the wrong category and a foreign place each have their own refusal.
  const std::vector<Case> cases = {
      {stranger, {.placeId = museum}, "not_found 0 trip not found"},
      {viewer, {.placeId = museum}, "forbidden 0 viewers cannot edit this trip"},
      {owner, {.placeId = museum, .day = -1}, "invalid 0 day_number cannot be negative"},
      {owner, {.placeId = ""}, "invalid 0 place_id is required"},
      {owner, {.placeId = foreign}, "not_found 0 place not found"},
      {owner, {.placeId = "not-a-uuid"}, "not_found 0 place not found"},
      {owner, {.placeId = museum, .day = 4}, "invalid 0 day is outside the trip's dates"},
      {owner, {.placeId = museum, .slotId = noSuchSlot}, "not_found 0 slot not found"},
      {owner, {.placeId = museum, .arrivalPlaceId = museum}, "invalid 0 a stop cannot be its own access point"},
      {owner, {.placeId = museum, .arrivalPlaceId = temple},
       "invalid 0 access_place_id must be a transport place (parking, train_station, bus_stop, bike_station, "
       "car_rental)"},
      {owner, {.placeId = museum, .departurePlaceId = foreign}, "not_found 0 access place not found"},
  };
  for (const auto& c : cases) {
    auto r = addStop(db(), as(c.who), trip, c.in);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(describe(r.error()), c.want);
  }
  // All the refusals together left no row behind, so each check stops the call before anything is
  // kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_stops", {}), 0);
}

TEST_P(StopOpsTest, StopsAreAddedMovedReorderedAndRemoved) {
  // The parking is accepted as an access point because its category is one of the transport ones;
  // the temple in the refusal table is not.
  auto a = addStop(db(), as(owner), trip, {.placeId = museum, .day = 1, .notes = "early", .arrivalPlaceId = parking});
  ASSERT_TRUE(a.ok()) << describe(a.error());
  EXPECT_EQ(a->stop.personal_notes, "early");
  EXPECT_EQ(a->stop.arrival_place_id, parking);
  ASSERT_TRUE(a->container);
  EXPECT_EQ(dayOf(*a->container), 1);
  ASSERT_TRUE(addStop(db(), as(owner), trip, {.placeId = temple, .day = 2}).ok());
  ASSERT_TRUE(addStop(db(), as(owner), trip, {.placeId = cafe, .day = 0}).ok());
  // Day 0 puts the cafe on the shortlist, where it is the first stop and so gets order 0.
  EXPECT_EQ(where(cafe), std::vector<std::string>{"0:0"});

  // A move without an order goes last on its new day; a viewer may not move.
  EXPECT_EQ(describe(changeStop(db(), as(viewer), trip, a->stop.id, {.day = 2}).error()),
            "forbidden 0 viewers cannot edit this trip");
  // The temple already holds order 0 on day 2, so the museum lands at order 1. The same call also
  // replaces the notes.
  auto moved = changeStop(db(), as(owner), trip, a->stop.id, {.day = 2, .notes = "late"});
  ASSERT_TRUE(moved.ok()) << describe(moved.error());
  EXPECT_EQ(dayOf(*moved->container), 2);
  EXPECT_EQ(moved->stop.order, 1);
  EXPECT_EQ(moved->stop.personal_notes, "late");
  EXPECT_EQ(describe(changeStop(db(), as(owner), trip, a->stop.id, {.day = 7}).error()),
            "invalid 0 day is outside the trip's dates");
  // This id is that of a place with no stop in the trip, so there is nothing to change, and the
  // answer speaks of the trip place rather than of the day.
  EXPECT_EQ(describe(changeStop(db(), as(owner), trip, foreign, {.day = 1}).error()),
            "not_found 0 trip place not found");

  // Reordering by place: the last wish for a place counts, places not in the trip are ignored.
  ASSERT_TRUE(reorderStops(db(), as(owner), trip,
                           {{museum, 3, 9}, {foreign, 1, 1}, {museum, 1, 5}, {cafe, 3, 2}}).ok());
  // The museum was asked for twice, first as day 3 order 9 and then as day 1 order 5; only the
  // second is stored. The given order is kept as it is, not squeezed down to 0.
  EXPECT_EQ(where(museum), std::vector<std::string>{"1:5"});
  // Reordering also moves between containers: the cafe leaves the shortlist for day 3.
  EXPECT_EQ(where(cafe), std::vector<std::string>{"3:2"});
  EXPECT_EQ(describe(reorderStops(db(), as(owner), trip, {}).error()), "invalid 0 items is required");
  // The day range is checked here as it is for adding and moving; day 5 does not exist in a
  // three-day trip.
  EXPECT_EQ(describe(reorderStops(db(), as(owner), trip, {{temple, 5, 0}}).error()),
            "invalid 0 day is outside the trip's dates");

  // A place id removes every stop of the place; then nothing is left to remove.
  ASSERT_TRUE(removeStop(db(), as(owner), trip, museum).ok());
  EXPECT_TRUE(where(museum).empty());
  EXPECT_EQ(describe(removeStop(db(), as(owner), trip, museum).error()), "not_found 0 trip place not found");
  // Three stops were added and the museum's was removed, so the temple and the cafe must remain.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_stops WHERE trip_id = ?", {trip}), 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, StopOpsTest, ::testing::ValuesIn(db::testing::backends()),
                         db::testing::backendName);

}  // namespace
}  // namespace wl::trips::testing
