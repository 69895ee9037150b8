// The outside-service clients against loopback stand-ins: error texts, garbage and slow answers.
#include <gtest/gtest.h>

#include "outside/google_routes.hpp"
#include "outside/nominatim.hpp"
#include "outside/place_search.hpp"
#include "support/outside_standin.hpp"

namespace wl::outside {
namespace {

using std::chrono::milliseconds;
using test::StandIn;

TEST(ServiceClients, SlowAnswersEndAtTheTimeOut) {
  StandIn places(test::googlePlacesRoutes()), routes(test::googleRoutesRoutes()), nominatim(test::nominatimRoutes());
  places.answer(test::kPlacesText, 200, R"({"places":[]})", milliseconds(1500));
  routes.answer(test::kRouteMatrix, 200, "[]", milliseconds(1500));
  routes.answer(test::kComputeRoutes, 200, "{}", milliseconds(1500));
  nominatim.answer(test::kNominatimSearch, 200, "[]", milliseconds(1500));
  nominatim.answer(test::kNominatimReverse, 200, "{}", milliseconds(1500));

  const auto t0 = std::chrono::steady_clock::now();
  GooglePlacesApi p{places.baseUrl(), "k", milliseconds(200)};
  const PlaceSearch found = searchGoogle(p, "x", 5);
  ASSERT_TRUE(found.error);
  // The first letter is left out so that both "Timed out" and "timed out" match.
  EXPECT_NE(found.error->find("imed out"), std::string::npos) << *found.error;
  GoogleRoutesApi r{routes.baseUrl(), "k", {}, milliseconds(200)};
  EXPECT_TRUE(RouteMatrixMode(r, {{1, 1}, {2, 2}}, "WALK").error);
  EXPECT_TRUE(TransitDirections(r, "", {1, 1}, {2, 2}).error);
  // The Nominatim calls report no error: a time-out looks the same as finding nothing.
  EXPECT_TRUE(searchNominatim(nominatim.baseUrl(), "x", 5, milliseconds(200)).empty());
  EXPECT_FALSE(reverseNominatim(nominatim.baseUrl(), 1, 2, milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "no call waited for its answer";
}

TEST(ServiceClients, ErrorTextsCarryTheStartOfTheAnswer) {
  StandIn places(test::googlePlacesRoutes()), routes(test::googleRoutesRoutes());
  places.answer(test::kPlacesText, 429, std::string(250, 'q'));
  const GooglePlacesApi p{places.baseUrl(), "k", milliseconds(10000)};
  const GoogleRoutesApi r{routes.baseUrl(), "k", {}, milliseconds(15000)};
  const std::vector<LatLng> one{{1, 1}};
  // Of the 250 characters sent, the message keeps the first 200.
  EXPECT_EQ(searchGoogle(p, "x", 5).error, "google places API returned 429: " + std::string(200, 'q'));
  places.answer(test::kPlacesText, 200, "not json");
  // A 200 status is not enough; a body that does not parse is an error too.
  EXPECT_TRUE(searchGoogle(p, "x", 5).error);

  // At most 300 characters, counted as characters, not bytes.
  std::string body;
  // Each é takes two bytes in UTF-8, so a cut at 300 bytes would keep only 150 of them and fail
  // the comparison.
  for (int i = 0; i < 400; ++i) body += "é";
  routes.answer(test::kRouteMatrix, 403, body);
  std::string want;
  for (int i = 0; i < 300; ++i) want += "é";
  EXPECT_EQ(RouteMatrixMode(r, one, "WALK").error, "route matrix returned 403: " + want);
  routes.answer(test::kRouteMatrix, 200, R"({"not":"an array"})");
  const auto m = RouteMatrixMode(r, one, "WALK");
  ASSERT_TRUE(m.error);
  // rfind with position 0 tests for a prefix; what the decoder says after it is left open.
  EXPECT_EQ(m.error->rfind("route matrix decode: ", 0), 0u) << *m.error;
  routes.answer(test::kComputeRoutes, 500, "x");
  EXPECT_EQ(TransitDirections(r, "", LatLng{1, 1}, LatLng{2, 2}).error, "transit directions returned 500: x");
  // The same "[]" that is a valid empty matrix is a decode error here, because directions are read
  // from an object.
  routes.answer(test::kComputeRoutes, 200, "[]");
  EXPECT_EQ(TransitDirections(r, "", LatLng{1, 1}, LatLng{2, 2}).error->rfind("transit decode: ", 0), 0u);
  // Huge answers are cut at 4 MiB and then fail to decode instead of filling memory.
  routes.answer(test::kRouteMatrix, 200, "[" + std::string(5 << 20, ' '));
  EXPECT_TRUE(RouteMatrixMode(r, one, "WALK").error);
}

}  // namespace
}  // namespace wl::outside
