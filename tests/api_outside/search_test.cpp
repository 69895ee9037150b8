/*
 * Drives the place, accommodation and nearby search endpoints against scripted Google Places and
 * Nominatim upstreams. A test typically sets an upstream answer, calls the API, then checks both
 * the reply and the requests the upstream recorded. An answer stays in force until another
 * replaces it, and recorded requests pile up within a test, so checks on a later request read
 * `back()` or compare with an earlier count. Tests that call `clearKey()` do so after the steps
 * that need a key, because what follows runs without one.
 */
#include <boost/json.hpp>

#include "api_outside/outside_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

// The fields are picked to exercise the mapping. The generic type `point_of_interest` comes before
// `church`, yet the expected category is "temple". The address ends in "108台灣", where the postal
// code has to be dropped to give the country "台灣", and the part before it supplies the city.
constexpr const char* kOnePlace = R"({"places":[{"id":"ChIJ1","displayName":{"text":"Longshan Temple"},
  "formattedAddress":"No. 211, Guangzhou St, Wanhua District, Taipei City, 108台灣","types":["point_of_interest","church"],
  "location":{"latitude":25.0372,"longitude":121.4999},"googleMapsUri":"https://maps.google.com/?cid=9"}]})";

constexpr const char* kNominatimOne =
    R"([{"lat":"25.0339","lon":"121.5645","display_name":"Taipei 101, Xinyi Road, Taipei","category":"tourism","type":"attraction"}])";

class SearchApi : public OutsideApi {};

// The requests are well formed, so the 403 comes from the caller's permission and not from input
// checks. The accommodation and nearby calls would otherwise be answered by Google, so the guard
// has to act before any upstream is contacted.
TEST_P(SearchApi, PaidApiGuardComesFirst) {
  for (const std::string path : {"/api/search-place?q=x", "/api/search-accommodation?destination=x",
                                 "/api/search-nearby?lat=1&lng=1&type=cafe"}) {
    const auto res = call("GET", path, "", member.token);
    EXPECT_EQ(res.status, 403) << path;
    EXPECT_EQ(res.json().at("code"), "PAID_API_FORBIDDEN") << path;
  }
  // The counts are unsigned, so one sum of zero proves that none of the three upstream routes was
  // called.
  EXPECT_EQ(places.calls(kPlacesText) + places.calls(kPlacesNearby) + nominatim.calls(kNominatimSearch), 0u);
}

TEST_P(SearchApi, PlaceSearchAsksGoogleWithTheDocumentedRequest) {
  places.answer(kPlacesText, 200, kOnePlace);
  // The query is the percent-encoded UTF-8 form of 龍山寺, which must reach Google decoded. The limit
  // of 50 is above what the endpoint passes on: the request body checked below asks for 10.
  const auto res = get("/api/search-place?q=%E9%BE%8D%E5%B1%B1%E5%AF%BA&limit=50");
  ASSERT_EQ(res.status, 200) << res.body;
  const auto data = res.json().at("data").as_array();
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].at("category"), "temple");
  EXPECT_EQ(data[0].at("country"), "台灣");
  EXPECT_EQ(data[0].at("city"), "Taipei City");
  EXPECT_EQ(data[0].at("source"), "google");

  const auto seen = places.seen(kPlacesText);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("X-Goog-Api-Key"), "test-key");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("X-Goog-FieldMask"),
            "places.id,places.displayName,places.formattedAddress,places.location,places.googleMapsUri,"
            "places.types,places.rating,places.userRatingCount,places.regularOpeningHours,"
            "places.internationalPhoneNumber,places.websiteUri,places.priceLevel");
  // Both sides are parsed first, so the order of keys in the request body does not matter, only
  // its content.
  EXPECT_EQ(json::parse(seen[0].body), json::parse(R"({"textQuery":"龍山寺","maxResultCount":10,"languageCode":"zh-TW"})"));
  EXPECT_EQ(nominatim.calls(kNominatimSearch), 0u);
}

// Four different Google outcomes must all lead to Nominatim: an empty list, a body without
// `places`, an error status, and a 200 whose body is not JSON. The last one shows that a success
// status alone is not enough to accept the answer.
TEST_P(SearchApi, PlaceSearchFallsBackToNominatim) {
  nominatim.answer(kNominatimSearch, 200, kNominatimOne);
  struct Case {
    int googleStatus;
    std::string googleBody;
  } cases[] = {{200, R"({"places":[]})"}, {200, "{}"}, {403, R"({"error":{"status":"PERMISSION_DENIED"}})"},
               {200, "<html>garbage</html>"}};
  for (const auto& c : cases) {
    places.answer(kPlacesText, c.googleStatus, c.googleBody);
    const auto res = get("/api/search-place?q=taipei+101&limit=3");
    ASSERT_EQ(res.status, 200) << res.body;
    const auto data = res.json().at("data").as_array();
    ASSERT_EQ(data.size(), 1u) << c.googleBody;
    EXPECT_EQ(data[0].at("name"), "Taipei 101");
    EXPECT_EQ(data[0].at("source"), "nominatim");
  }
  // The four rounds send the same query, so checking the first recorded request is enough. The
  // target is compared as a whole string, which fixes the parameter order and the encoding of
  // commas as %2C, and shows the caller's limit of 3 passed through.
  const auto seen = nominatim.seen(kNominatimSearch);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].target,
            "/search?accept-language=zh-TW%2Czh%2Cen&addressdetails=1&extratags=1&format=jsonv2&limit=3&q=taipei+101");
  EXPECT_EQ(seen[0].header("User-Agent"), "Wandeloom/1.0 (travel planning app)");

  // Nominatim failing too still answers, with nothing found.
  for (const char* body : {"<html>429</html>", R"({"error":"x"})"}) {
    // The first body is not JSON and the second is an object where a result list is expected.
    // Google still gives the garbage answer from the last round above, so both sources fail and
    // the reply is an empty list with status 200, not an error.
    nominatim.answer(kNominatimSearch, 429, body);
    const auto res = get("/api/search-place?q=x");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"data":[]})");
  }
}

TEST_P(SearchApi, PlaceSearchDebugAnswers) {
  // The upstream body has 300 characters but the expected message holds only 200 of them, so this
  // also checks that the quoted error text is cut.
  places.answer(kPlacesText, 403, std::string(300, 'e'));
  auto res = get("/api/search-place?q=x&debug=1");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.json(), json::parse(R"({"fallback":"nominatim","google_error":"google places API returned 403: )" +
                                     std::string(200, 'e') + "\"}"));
  // With `debug=1` the reply names the fallback but does not run it.
  EXPECT_EQ(nominatim.calls(kNominatimSearch), 0u);

  clearKey();
  res = get("/api/search-place?q=x&debug=1");
  EXPECT_EQ(res.body,
            R"({"fallback":"nominatim","google_error":"no API key configured","key_length":0,"key_preview":""})");
  // The key is already cleared here, so a missing `q` is reported as a 400 whether or not a key is
  // configured.
  EXPECT_EQ(get("/api/search-place").body, R"({"error":"q is required","code":"HTTP_400"})");
}

TEST_P(SearchApi, AccommodationSearch) {
  EXPECT_EQ(get("/api/search-accommodation").json(), json::value(errorBody("destination is required", 400)));
  places.answer(kPlacesText, 200, kOnePlace);
  auto res = get("/api/search-accommodation?destination=Kyoto&checkin=2027-01-02&checkout=2027-01-04&limit=20");
  ASSERT_EQ(res.status, 200) << res.body;
  const auto o = res.json().as_object();
  EXPECT_EQ(o.at("destination"), "Kyoto");
  EXPECT_EQ(o.at("checkin"), "2027-01-02");
  EXPECT_EQ(o.at("checkout"), "2027-01-04");
  EXPECT_EQ(o.at("data").as_array().size(), 1u);
  // The caller's limit of 20 is cut to 10. The destination is prefixed with "lodging" in the text
  // and also restricted through `includedType`.
  EXPECT_EQ(json::parse(places.seen(kPlacesText).back().body),
            json::parse(R"({"textQuery":"lodging Kyoto","maxResultCount":10,"languageCode":"zh-TW","includedType":"lodging"})"));

  get("/api/search-accommodation?destination=Kyoto&lat=35.5&lng=135.7&radius=0");
  // A radius of 0 is replaced by the default of 15000, whereas the nearby search raises 0 to 1.
  EXPECT_EQ(json::parse(places.seen(kPlacesText).back().body).at("locationBias"),
            json::parse(R"({"circle":{"center":{"latitude":35.5,"longitude":135.7},"radius":15000}})"));

  // Unlike the place search, this endpoint has no fallback: an upstream failure becomes a 502 that
  // carries Google's status and body.
  places.answer(kPlacesText, 500, "boom");
  res = get("/api/search-accommodation?destination=Kyoto");
  EXPECT_EQ(res.status, 502);
  EXPECT_EQ(res.json().at("error"), "search failed: google places API returned 500: boom");

  clearKey();
  EXPECT_EQ(get("/api/search-accommodation?destination=Kyoto").json(),
            json::value(errorBody("Google Places API key not configured", 500)));
}

TEST_P(SearchApi, NearbySearchValidatesItsInput) {
  // An empty `lat` counts as missing, not as malformed. `1e999` is valid number syntax but
  // overflows a double, and 91 and -181 lie just outside the latitude and longitude ranges.
  const std::pair<std::string, std::string> cases[] = {
      {"/api/search-nearby?lat=1&lng=1", "lat, lng, and type are required"},
      {"/api/search-nearby?lat=&lng=1&type=cafe", "lat, lng, and type are required"},
      {"/api/search-nearby?lat=north&lng=1&type=cafe", "invalid lat"},
      {"/api/search-nearby?lat=1&lng=1e999&type=cafe", "invalid lng"},
      {"/api/search-nearby?lat=91&lng=1&type=cafe", "invalid lat"},
      {"/api/search-nearby?lat=1&lng=-181&type=cafe", "invalid lng"},
  };
  for (const auto& [path, message] : cases) {
    EXPECT_EQ(get(path).json(), json::value(errorBody(message, 400))) << path;
  }
  clearKey();
  EXPECT_EQ(get("/api/search-nearby?lat=1&lng=1&type=cafe").json(),
            json::value(errorBody("Google Places API key not configured", 500)));
  // Covers the whole test: neither the rejected inputs nor the valid request without a key may
  // reach Google.
  EXPECT_EQ(places.calls(kPlacesNearby), 0u);
}

TEST_P(SearchApi, NearbySearchClampsMapsAndCaches) {
  places.answer(kPlacesNearby, 200, kOnePlace);
  // Zero for both radius and limit is raised to 1, and the type `hotel` is sent to Google as
  // `lodging`. The next request tests the other end, where 9000 becomes 5000 and 99 becomes 20.
  auto res = get("/api/search-nearby?lat=25.03301&lng=121.56541&type=hotel&radius=0&limit=0");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_FALSE(res.json().as_object().contains("cached"));
  EXPECT_EQ(json::parse(places.seen(kPlacesNearby).back().body),
            json::parse(R"({"includedTypes":["lodging"],"maxResultCount":1,)"
                        R"("locationRestriction":{"circle":{"center":{"latitude":25.03301,"longitude":121.56541},"radius":1}},)"
                        R"("languageCode":"zh-TW"})"));

  get("/api/search-nearby?lat=25.03301&lng=121.56541&type=cafe&radius=9000&limit=99");
  const auto body = json::parse(places.seen(kPlacesNearby).back().body);
  EXPECT_EQ(body.at("includedTypes"), json::parse(R"(["cafe"])"));
  EXPECT_EQ(body.at("maxResultCount"), 20);
  EXPECT_EQ(body.at("locationRestriction").at("circle").at("radius"), 5000);

  // Within ~100 m and the same radius band: one Google call, the second answer from the cache.
  const std::size_t before = places.calls(kPlacesNearby);
  res = get("/api/search-nearby?lat=25.03301&lng=121.56541&type=museum&radius=1000");
  EXPECT_FALSE(res.json().as_object().contains("cached"));
  // Rounded to three decimals, both points give 25.033 and 121.565. Cutting the digits off instead
  // would turn 121.56499 into 121.564 and miss the cache. The radii 1000 and 1050 differ too, but
  // must fall in the same band.
  res = get("/api/search-nearby?lat=25.03349&lng=121.56499&type=museum&radius=1050");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.json().at("cached"), true);
  EXPECT_EQ(res.json().at("data").as_array().size(), 1u);
  EXPECT_EQ(places.calls(kPlacesNearby), before + 1);
}

TEST_P(SearchApi, NearbyFailuresAreNotCached) {
  places.answer(kPlacesNearby, 500, "quota");
  auto res = get("/api/search-nearby?lat=1&lng=1&type=park");
  EXPECT_EQ(res.json(), json::value(errorBody("nearby search failed: google places API returned 500: quota", 502)));
  // The query is repeated unchanged after the upstream recovers. Had the failure been cached, the
  // second request would not have reached Google and the count below would stay at 1.
  places.answer(kPlacesNearby, 200, kOnePlace);
  res = get("/api/search-nearby?lat=1&lng=1&type=park");
  EXPECT_EQ(res.status, 200);
  EXPECT_FALSE(res.json().as_object().contains("cached"));
  EXPECT_EQ(places.calls(kPlacesNearby), 2u);
}

// GoogleTest runs the `TEST_P` bodies once for each parameter listed here, and without an
// instantiation they would not run.
INSTANTIATE_TEST_SUITE_P(Db, SearchApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
