// The timeline operation: stops grouped by day (alternatives left out), photos filed under a
// visited place or else the day they were taken within the trip, and the route in reading
// order.
#include <algorithm>

#include "model/photo.hpp"
#include "ops_fixture.hpp"
#include "trips/stops.hpp"
#include "trips/timeline.hpp"

namespace wl::trips::testing {
namespace {

using TimelineOpsTest = TripOpsTest;

TEST_P(TimelineOpsTest, FilesStopsAndPhotosByDay) {
  ASSERT_TRUE(addStop(db(), as(owner), trip, {.placeId = temple, .day = 2}).ok());
  ASSERT_TRUE(addStop(db(), as(owner), trip, {.placeId = museum, .day = 1, .notes = "n"}).ok());
  ASSERT_TRUE(addStop(db(), as(owner), trip, {.placeId = cafe, .day = 1, .order = 1, .backup = true}).ok());
  ASSERT_TRUE(addStop(db(), as(owner), trip, {.placeId = parking, .day = 0}).ok());
  struct P {
    const char* takenAt;
    std::string placeId;
    const char* thumb;
  };
  std::vector<std::string> photoIds;
  for (const P& p : std::vector<P>{{"2026-05-03T09:00:00Z", "", "t"},             // day 3
                                   {"2026-05-02T08:00:00Z", museum, ""},          // at the museum
                                   {"2026-06-01T08:00:00Z", "", "t"},             // after the trip
                                   {"2026-05-01T07:00:00Z", cafe, "t"}}) {        // alternative: day 1
    model::Photo ph;
    ph.trip_id = trip;
    if (!p.placeId.empty()) ph.place_id = p.placeId;
    ph.thumbnail_key = p.thumb;
    ph.taken_at = parseTimestamp(p.takenAt);
    save(ph);
    photoIds.push_back(ph.id);
  }

  EXPECT_EQ(describe(readTimeline(db(), as(stranger), trip).error()), "not_found 0 trip not found");
  auto t = readTimeline(db(), as(viewer), trip);
  ASSERT_TRUE(t.ok()) << describe(t.error());
  EXPECT_EQ(t->trip.id, trip);

  // day: stops (place names) | photos (indices into t->photos, here by time taken)
  std::vector<std::string> days;
  for (const auto& d : t->days) {
    std::string line = std::to_string(d.number) + (d.date ? " " + formatDate(*d.date) : "") + ":";
    for (auto i = d.firstStop; i < d.endStop; ++i) {
      line += " " + t->stops[i].name;
      for (auto p : t->stops[i].photos) line += "[" + t->photos[p].id + "]";
    }
    line += " |";
    for (auto p : d.photos) line += " " + t->photos[p].id;
    days.push_back(line);
  }
  const std::vector<std::string> want = {
      "0 2026-04-30: Parking |",
      "1 2026-05-01: Museum[" + photoIds[1] + "] | " + photoIds[3],
      "2 2026-05-02: Temple |",
      "3 2026-05-03: | " + photoIds[0],
  };
  EXPECT_EQ(days, want);
  ASSERT_EQ(t->photos.size(), 4u);
  EXPECT_FALSE(t->photos[1].hasThumbnail);  // by time taken: the museum's photo is second
  EXPECT_EQ(t->photos[1].id, photoIds[1]);

  // The route follows reading order, the shortlist's place included where its missing day
  // sorts: first on SQLite, last on PostgreSQL. The stops were added out of that order.
  std::vector<double> lats;
  for (const auto& [lng, lat] : t->route) lats.push_back(lat);  // the alternative is left out
  const std::vector<double> sqlite = {35.04, 35.01, 35.02}, postgres = {35.01, 35.02, 35.04};
  EXPECT_EQ(lats, db().isPostgres() ? postgres : sqlite);
}

INSTANTIATE_TEST_SUITE_P(Backends, TimelineOpsTest, ::testing::ValuesIn(db::testing::backends()),
                         db::testing::backendName);

}  // namespace
}  // namespace wl::trips::testing
