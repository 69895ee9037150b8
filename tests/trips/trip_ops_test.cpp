// Changing a trip's dates and deleting it, called directly: a shortening that would strand
// plans is answered with them and saves nothing unless they may move to the shortlist; a
// deleted trip takes its itinerary with it.
#include "ops_fixture.hpp"
#include "trips/stops.hpp"
#include "trips/trip_ops.hpp"
#include "trips/trips.hpp"

namespace wl::trips::testing {
namespace {

using TripOpsOpsTest = TripOpsTest;

// Runs the same shortening twice, first without and then with leave to move stops, and compares
// the stored trip after each.
TEST_P(TripOpsOpsTest, ShorteningReportsStrandedStopsUntilTheyMayMove) {
  ASSERT_TRUE(addStop(db(), as(owner), trip, {.placeId = temple, .day = 3}).ok());
  // Only the end date is set; the start stays at 2026-05-01. Both ends count, so the new range is
  // two days and the stop on day 3 falls outside it.
  const TripFields shorter{.endDate = "2026-05-02"};

  auto refused = updateTrip(db(), as(owner), trip, shorter, false);
  // Stranded stops are not an error: the call succeeds and carries the list, so a caller must look
  // at stranded to learn whether anything was saved.
  ASSERT_TRUE(refused.ok()) << describe(refused.error());
  ASSERT_TRUE(refused->stranded);
  // The result gives the length the trip would have, 2, while the stored trip below still has 3.
  EXPECT_EQ(refused->days, 2);
  ASSERT_EQ(refused->stranded->stops.size(), 1u);
  EXPECT_EQ(refused->stranded->stops[0].place_name, "Temple");
  EXPECT_EQ(refused->stranded->stops[0].day_number, 3);
  // Loaded afresh from the database, because the returned value alone could not show that nothing
  // was written.
  EXPECT_EQ(model::DayCount(*loadTrip(db(), trip)), 3);

  auto moved = updateTrip(db(), as(owner), trip, shorter, true);
  ASSERT_TRUE(moved.ok()) << describe(moved.error());
  EXPECT_FALSE(moved->stranded);
  EXPECT_EQ(model::DayCount(*loadTrip(db(), trip)), 2);
  // The stop is kept, not deleted: its row now hangs on the shortlist's container.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_stops s JOIN trip_containers c ON c.id = s.container_id "
                  "WHERE s.trip_id = ? AND c.kind = 'shortlist'",
                  {trip}),
            1);
}

TEST_P(TripOpsOpsTest, UpdatesRefuseInTheApisWords) {
  struct Case {
    std::string who;
    TripFields in;
    std::string want;
  };
  // The group id in one row is really a place's id, so no group matches it. An end of 2026-04-01
  // lies before the stored start, which shows that a single new date is checked against the one
  // already saved. From 2026-05-01 to 2029-05-01 is 1097 days counting both ends, over the limit
  // of 1000.
  const std::vector<Case> cases = {
      {viewer, {.title = "x"}, "forbidden 0 viewers cannot edit this trip"},
      {stranger, {.title = "x"}, "not_found 0 trip not found"},
      {owner, {.startDate = "May 1"}, "invalid 0 start_date must be a date, as YYYY-MM-DD"},
      {owner, {.endDate = "2026-13-01"}, "invalid 0 end_date must be a date, as YYYY-MM-DD"},
      {owner, {.groupId = ""}, "invalid 0 group_id cannot be cleared — a trip must belong to a group"},
      {owner, {.groupId = foreign}, "not_found 0 group not found"},
      {owner, {.endDate = "2026-04-01"},
       "invalid 0 a trip needs a start_date and an end_date, and cannot end before it starts"},
      {owner, {.endDate = "2029-05-01"}, "invalid 0 a trip cannot be longer than 1000 days"},
  };
  for (const auto& c : cases) {
    auto r = updateTrip(db(), as(c.who), trip, c.in, false);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(describe(r.error()), c.want);
  }
  // Two of the rows tried to set the title to x, so the old title shows that they wrote nothing.
  EXPECT_EQ(loadTrip(db(), trip)->title, "Kyoto");
}

TEST_P(TripOpsOpsTest, DeletingATripTakesItsItinerary) {
  ASSERT_TRUE(addStop(db(), as(owner), trip, {.placeId = temple, .day = 2}).ok());
  // The viewer's attempt comes first, while the trip still exists; afterwards the answer would be
  // not_found instead.
  EXPECT_EQ(describe(deleteTrip(db(), as(viewer), trip).error()), "forbidden 0 viewers cannot edit this trip");
  ASSERT_TRUE(deleteTrip(db(), as(owner), trip).ok());
  EXPECT_FALSE(loadTrip(db(), trip));
  // Stops and containers are counted separately, because rows left in either table would not show
  // through the trip, which can no longer be loaded.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_stops WHERE trip_id = ?", {trip}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_containers WHERE trip_id = ?", {trip}), 0);
  EXPECT_EQ(describe(getTrip(db(), as(owner), trip).error()), "not_found 0 trip not found");
}

INSTANTIATE_TEST_SUITE_P(Backends, TripOpsOpsTest, ::testing::ValuesIn(db::testing::backends()),
                         db::testing::backendName);

}  // namespace
}  // namespace wl::trips::testing
