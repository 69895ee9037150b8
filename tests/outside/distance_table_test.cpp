#include <gtest/gtest.h>

#include "core/json_text.hpp"
#include "outside/distance_table.hpp"

namespace wl::outside {
namespace {

// Without a key, and when the matrix call fails (nothing listens on port 9), the table is the
// straight-line one: every pair once, largest first, kilometres to one decimal, no minutes.
TEST(DistanceTable, FallsBackToStraightLinesWithoutKeyOrWhenTheMatrixFails) {
  const std::vector<NamedPoint> points{{"A", {0, 0}}, {"B", {0, 1}}, {"C", {0, 3}}};
  for (const GoogleRoutesApi& api : {GoogleRoutesApi{"http://127.0.0.1:9", "", {}},
                                     GoogleRoutesApi{"http://127.0.0.1:9", "key", {}}}) {
    SCOPED_TRACE(api.key);
    const DistanceTable t = distanceTable(api, points);
    EXPECT_EQ(t.source, "haversine");
    std::string rows;
    for (const auto& p : t.pairs) rows += serializeJson(toJson(p)) + "\n";
    EXPECT_EQ(rows,
              "{\"from\":\"A\",\"to\":\"C\",\"distance_km\":333.6}\n"
              "{\"from\":\"B\",\"to\":\"C\",\"distance_km\":222.4}\n"
              "{\"from\":\"A\",\"to\":\"B\",\"distance_km\":111.2}\n");
  }
}

TEST(DistanceTable, DrivingPairsKeepMinutesRoundedUp) {
  EXPECT_EQ(serializeJson(toJson(DistancePair{"A", "B", 1.5, 3})),
            "{\"from\":\"A\",\"to\":\"B\",\"distance_km\":1.5,\"duration_min\":3}");
}

}  // namespace
}  // namespace wl::outside
