// The whole itinerary as one value: every day of the trip with its own stops and its blocks'
// stops, the shortlist apart, each stop with its place's name.
#include "ops_fixture.hpp"
#include "trips/blocks.hpp"
#include "trips/itinerary_view.hpp"
#include "trips/stops.hpp"

namespace wl::trips::testing {
namespace {

using ItineraryViewTest = TripOpsTest;

// Stops are added out of display order, so the expected lines hold only if reading sorts them by
// their stored order rather than by insertion.
TEST_P(ItineraryViewTest, ListsEveryDayWithItsBlocksAndTheShortlist) {
  // The block sits on day 2; a stop that names it by slotId needs no day of its own.
  auto block = createBlock(db(), as(owner), trip, BlockFields{2, "lunch", "12:00", "13:00", 0});
  ASSERT_TRUE(block.ok()) << describe(block.error());
  // The museum goes in first with order 1 and the temple second with order 0, so day 1 must read
  // Temple before Museum.
  ASSERT_TRUE(addStop(db(), as(owner), trip, {.placeId = museum, .day = 1, .order = 1}).ok());
  ASSERT_TRUE(addStop(db(), as(owner), trip, {.placeId = temple, .day = 1, .order = 0, .notes = "first"}).ok());
  ASSERT_TRUE(addStop(db(), as(owner), trip, {.placeId = cafe, .slotId = block->id}).ok());
  ASSERT_TRUE(addStop(db(), as(owner), trip, {.placeId = parking, .day = 0}).ok());

  // A stranger gets not_found rather than forbidden, the same words as for a trip that does not
  // exist, while a viewer may read everything.
  EXPECT_EQ(describe(readItinerary(db(), as(stranger), trip).error()), "not_found 0 trip not found");
  auto it = readItinerary(db(), as(viewer), trip);
  ASSERT_TRUE(it.ok()) << describe(it.error());
  // day date: own stops | block type: its stops
  std::vector<std::string> lines;
  for (const auto& d : it->days) {
    std::string line = std::to_string(d.number) + " " + (d.date ? formatDate(*d.date) : "-") + ":";
    for (const auto& s : d.stops) line += " " + s.placeName + (s.stop.personal_notes.empty() ? "" : "(" + s.stop.personal_notes + ")");
    line += " |";
    for (const auto& b : d.blocks) {
      line += " " + b.block.slot_type + ":";
      for (const auto& s : b.stops) line += " " + s.placeName;
    }
    lines.push_back(line);
  }
  // Day 3 has no stops and no blocks but still gets its line: the view covers the whole date
  // range, not just the days in use.
  EXPECT_EQ(lines, (std::vector<std::string>{"1 2026-05-01: Temple(first) Museum |", "2 2026-05-02: | lunch: Cafe",
                                             "3 2026-05-03: |"}));
  // The stop added with day 0 shows up only here and in none of the day lines above.
  ASSERT_EQ(it->shortlist.size(), 1u);
  EXPECT_EQ(it->shortlist[0].placeName, "Parking");
  EXPECT_EQ(it->trip.id, trip);
}

INSTANTIATE_TEST_SUITE_P(Backends, ItineraryViewTest, ::testing::ValuesIn(db::testing::backends()),
                         db::testing::backendName);

}  // namespace
}  // namespace wl::trips::testing
