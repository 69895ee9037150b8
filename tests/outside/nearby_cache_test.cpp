/*
 * Exercises the cache key and the lifetime and size rules of NearbyCache. The caller passes the
 * time to put and get, so the tests jump ahead by minutes without sleeping.
 */
#include "outside/nearby_cache.hpp"

#include <gtest/gtest.h>

namespace wl::outside {
namespace {

using std::chrono::minutes;

std::vector<PlaceSearchResult> one(const std::string& name) {
  PlaceSearchResult r;
  r.name = name;
  return {r};
}

TEST(NearbyCache, KeyRoundsToThreeDecimalsAndHundredMetreBands) {
  // Both calls land on one key: 25.03301 and 25.03349 round to 25.033, and radii 1000 and 1099
  // both fall in band 10. The band is cut off, not rounded, so 99 gives 0.
  EXPECT_EQ(nearbyCacheKey(25.03301, 121.56541, "cafe", 1000, 10), "25.033:121.565:cafe:10:10");
  EXPECT_EQ(nearbyCacheKey(25.03349, 121.56499, "cafe", 1099, 10), "25.033:121.565:cafe:10:10");
  EXPECT_EQ(nearbyCacheKey(-1.5, 2, "lodging", 99, 1), "-1.500:2.000:lodging:0:1");
}

TEST(NearbyCache, EntriesLiveThirtyMinutesAndExpiredOnesAreRemovedOnRead) {
  NearbyCache cache;
  const Time t0 = Time(std::chrono::hours(1000));
  cache.put("k", one("a"), t0);
  ASSERT_TRUE(cache.get("k", t0 + minutes(29)));
  EXPECT_EQ(cache.get("k", t0 + minutes(29))->front().name, "a");
  // An entry is already dead at exactly thirty minutes, and this read is what removes it.
  EXPECT_FALSE(cache.get("k", t0 + minutes(30)));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.get("other", t0));
}

TEST(NearbyCache, StaysWithinItsBound) {
  NearbyCache cache(10);
  const Time t0 = Time(std::chrono::hours(1000));
  for (int i = 0; i < 100; ++i) cache.put("k" + std::to_string(i), one("x"), t0 + std::chrono::seconds(i));
  EXPECT_LE(cache.size(), 10u);
  EXPECT_TRUE(cache.get("k99", t0 + std::chrono::seconds(100))) << "the newest entry survives";
  EXPECT_FALSE(cache.get("k0", t0 + std::chrono::seconds(100))) << "the oldest went first";
  // Expired entries go before live ones.
  NearbyCache small(3);
  // Already 40 minutes old when the others arrive, so adding "c" pushes it out and no live entry.
  small.put("old", one("x"), t0);
  small.put("a", one("x"), t0 + minutes(40));
  small.put("b", one("x"), t0 + minutes(40));
  small.put("c", one("x"), t0 + minutes(40));
  EXPECT_TRUE(small.get("a", t0 + minutes(41)));
  EXPECT_TRUE(small.get("b", t0 + minutes(41)));
  EXPECT_TRUE(small.get("c", t0 + minutes(41)));
}

}  // namespace
}  // namespace wl::outside
