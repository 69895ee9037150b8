/*
 * Checks two tools that call outside hosts: resolving a link to its final URL, coordinates and
 * name, and filling in missing countries of stored places by reverse geocoding. Link requests go
 * through the real application to pages served on loopback, once with private addresses allowed
 * and once with them refused. The backfill tests create places over the API, script the geocoder's
 * answers, then read the rows straight from the database and inspect the requests and pauses that
 * were recorded.
 */
#include <soci/soci.h>

#include <boost/json.hpp>

#include "api_outside/outside_fixture.hpp"
#include "db/database.hpp"
#include "model/record.hpp"
#include "support/log_capture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

// Link resolution against pages on loopback: the private-address guard is lifted here, as
// production lifts it with WANDELOOM_FETCH_ALLOW_PRIVATE=1.
class ResolveApi : public OutsideApi {
 protected:
  void configure(Config& cfg) override {
    OutsideApi::configure(cfg);
    cfg.FetchAllowPrivate = allowPrivate;
  }
  // Read by configure, so it must have its value before the server is set up; changing it in a
  // test body has no effect on the configuration already made.
  bool allowPrivate = true;
  StandIn pages{{{"GET", "/short"}, {"GET", "/maps/place/:name/:at"}, {"GET", "/page"}, {"GET", "/slow"}}};
};

class ResolveGuardedApi : public ResolveApi {
 protected:
  // The constructor body runs after the base's initializer has set true and before gtest calls
  // SetUp, so configure sees false.
  ResolveGuardedApi() { allowPrivate = false; }
};

TEST_P(ResolveApi, AnswersTheFinalUrlWithCoordinatesAndName) {
  // The expected answer comes from this URL alone: the escaped bytes decode to 台北, giving the name
  // 台北101, and the text after @ gives 25.033 and 121.5654. The page itself answers 404 with
  // another title, so neither its status nor its title may decide the result.
  const std::string final = pages.baseUrl() + "/maps/place/%E5%8F%B0%E5%8C%97101/@25.0330,121.5654,17z";
  pages.answerWith("/short", [&](const StandIn::Seen&) {
    http::Response r = http::Response::bytes(301, "text/plain", "");
    r.setHeader("Location", final);
    return r;
  });
  pages.answer("/maps/place/:name/:at", 404, "<title>Other - Google Maps</title>", {}, "text/html");
  // Any user may resolve links: no paid-API guard.
  const auto res = call("GET", "/api/resolve-url?url=" + pages.baseUrl() + "/short", "", member.token);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.json(), json::value({{"lat", 25.033}, {"lng", 121.5654}, {"name", "台北101"}, {"url", final}}));

  pages.answer("/page", 200, "<html>nothing here</html>", {}, "text/html");
  // With no coordinates or name to be found, those keys are left out rather than sent as null.
  EXPECT_EQ(get("/api/resolve-url?url=" + pages.baseUrl() + "/page").json(),
            json::value({{"url", pages.baseUrl() + "/page"}}));
}

TEST_P(ResolveApi, FailuresAnswer502) {
  EXPECT_EQ(get("/api/resolve-url").json(), json::value(errorBody("url is required", 400)));
  // The page redirects to itself, so the resolver has to give up on a loop by itself; the answer
  // is then the same 502 as for a bad URL, another scheme or a closed port.
  pages.answerWith("/short", [&](const StandIn::Seen&) {
    http::Response r = http::Response::bytes(302, "text/plain", "");
    r.setHeader("Location", pages.baseUrl() + "/short");
    return r;
  });
  for (const std::string url : {pages.baseUrl() + "/short", std::string("not%20a%20url"), std::string("ftp://x.example/"),
                                std::string("http://127.0.0.1:9/closed")}) {
    EXPECT_EQ(get("/api/resolve-url?url=" + url).json(), json::value(errorBody("failed to resolve URL", 502))) << url;
  }
}

TEST_P(ResolveGuardedApi, PrivateAddressesFailLikeUnreachableOnesAndTheLogSaysWhy) {
  pages.answer("/page", 200, "<title>secret</title>", {}, "text/html");
  // Must exist before the request, or the refusal would be logged before capturing starts.
  LogCapture log;
  const auto res = get("/api/resolve-url?url=" + pages.baseUrl() + "/page");
  EXPECT_EQ(res.json(), json::value(errorBody("failed to resolve URL", 502)));
  // Zero calls show that the address was refused before the page was asked, not that a fetched
  // answer was dropped.
  EXPECT_EQ(pages.calls("/page"), 0u);
  bool logged = false;
  for (const auto& line : log.lines()) {
    logged = logged || line.find("refused to connect to non-public address 127.0.0.1") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

class BackfillApi : public OutsideApi {
 protected:
  std::string placeAt(double lat, double lng, const std::string& country = "", bool deleted = false) {
    if (group.empty()) group = server().createGroup(sharer.id);
    const auto res = post("/api/places", json::object{{"group_id", group}, {"name", "p"}, {"lat", lat}, {"lng", lng},
                                                      {"country", country}});
    EXPECT_EQ(res.status, 201) << res.body;
    const std::string id(res.json().at("id").as_string());
    if (deleted) EXPECT_EQ(call("DELETE", "/api/places/" + id).status, 200);
    return id;
  }
  std::string group;
  // Returns country, city and address in that order. An unknown id gives an empty vector, which
  // differs from the three empty strings of a place not filled in.
  std::vector<std::string> row(const std::string& id) {
    db::Session s(server().db());
    std::vector<std::string> out;
    model::queryRows(s, "SELECT country, city, address FROM places WHERE id = ?", {id}, [&](const soci::row& r) {
      out = {model::getText(r, 0), model::getText(r, 1), model::getText(r, 2)};
    });
    return out;
  }
};

TEST_P(BackfillApi, FillsCountriesAtNominatimsPace) {
  EXPECT_EQ(post("/api/backfill-places", nullptr).json(),
            json::value({{"count", 0}, {"message", "no places to backfill"}}));

  const std::string withCountry = placeAt(25.5, 121.5);
  const std::string noCountry = placeAt(35.5, 139.5);
  const std::string garbage = placeAt(45.5, 10.5);
  // A longitude of exactly 0 counts as no position, so this place is not looked up.
  const std::string skippedZeroLng = placeAt(12.5, 0);
  const std::string skippedHasCountry = placeAt(1.5, 1.5, "Japan");
  const std::string skippedDeleted = placeAt(2.5, 2.5, "", true);
  nominatim.answerWith(kNominatimReverse, [](const StandIn::Seen& s) {
    if (s.target.find("lat=25.500000") != std::string::npos) {
      return http::Response::bytes(200, "application/json",
                                   R"({"display_name":"Xinyi, Taipei, Taiwan","address":{"country":"Taiwan","town":"Xinyi"}})");
    }
    // This answer decodes but names no country: the row stays empty, display_name included, and
    // the place is not counted.
    if (s.target.find("lat=35.500000") != std::string::npos) {
      return http::Response::bytes(200, "application/json", R"({"display_name":"Sea","address":{}})");
    }
    // Not JSON, for the place at 45.5. It must not end the run or add to the count.
    return http::Response::bytes(200, "text/html", "<html>busy</html>");
  });

  const auto res = call("POST", "/api/backfill-places", "", member.token);
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(post("/api/backfill-places", nullptr).json(), json::value({{"count", 1}, {"message", "backfill complete"}}));
  EXPECT_EQ(row(withCountry), (std::vector<std::string>{"Taiwan", "Xinyi", "Xinyi, Taipei, Taiwan"}));
  EXPECT_EQ(row(noCountry), (std::vector<std::string>{"", "", ""}));
  // Six places were made, and three are skipped for zero longitude, a country already set, or
  // deletion. The member's refused request added no calls.
  EXPECT_EQ(nominatim.calls(kNominatimReverse), 3u);
  const auto seen = nominatim.seen(kNominatimReverse);
  bool sawFirst = false;
  for (const auto& s : seen) {
    EXPECT_EQ(s.header("User-Agent"), "Wandeloom/1.0 (backfill)");
    if (s.target == "/reverse?accept-language=zh-TW%2Czh%2Cen&addressdetails=1&format=jsonv2&lat=25.500000&lon=121.500000")
      sawFirst = true;
  }
  EXPECT_TRUE(sawFirst);
  // A pause follows each decoded answer that another place follows; the undecodable one none.
  std::lock_guard lock(mu);
  // The bounds allow for any order of the three lookups. If the undecodable answer comes last,
  // both decoded ones have a successor and there are two pauses; if it comes first or second, the
  // last decoded answer has none and there is one.
  EXPECT_GE(pauses.size(), 1u);
  EXPECT_LE(pauses.size(), 2u);
  for (auto p : pauses) EXPECT_EQ(p, std::chrono::milliseconds(1100));
}

INSTANTIATE_TEST_SUITE_P(Db, ResolveApi, DatabaseKinds(), DatabaseKindName());
INSTANTIATE_TEST_SUITE_P(Db, ResolveGuardedApi, DatabaseKinds(), DatabaseKindName());
INSTANTIATE_TEST_SUITE_P(Db, BackfillApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
