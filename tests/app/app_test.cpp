// The assembled application: top-level routes, middleware order and the /api boundary.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/test_server.hpp"

namespace {

namespace json = boost::json;

// Parameterised fixture: a TEST_P on it runs once for each database kind listed in the INSTANTIATE
// line at the end. GetParam() is that kind's name, which the health test also expects to see
// reported as the driver.
class AppAssembly : public wl::test::ApiTest {};

TEST_P(AppAssembly, HealthAnswersWithoutCredentials) {
  auto res = client().get("/health");
  EXPECT_EQ(res.status, 200);
  // {"status": "ok"} first, then the state of each part.
  const json::object body = res.json().as_object();
  ASSERT_FALSE(body.empty());
  // A Boost.JSON object keeps insertion order, so begin() is the member written first. Looking up
  // "status" by key would not notice a changed order.
  EXPECT_EQ(body.begin()->key(), "status");
  EXPECT_EQ(body.at("status"), "ok");
  EXPECT_EQ(body.at("database"), (json::object{{"driver", GetParam()}, {"state", "ok"}}));
  EXPECT_EQ(body.at("storage"), (json::object{{"kind", "local"}, {"state", "ok"}}));
  EXPECT_TRUE(body.at("tunnel").as_object().contains("state"));
  EXPECT_EQ(res.header("Access-Control-Allow-Origin"), "*");
}

TEST_P(AppAssembly, ApiRequiresAuthenticationButPreflightDoesNot) {
  struct Case {
    std::string method;
    std::string path;
    int status;
  };
  // An unknown path under /api answers 401 rather than 404, so authentication comes before the
  // route lookup. OPTIONS gets its 204 ahead of both, since a browser sends a preflight without
  // credentials.
  const Case cases[] = {
      {"GET", "/api/preferences", 401},
      {"GET", "/api/no-such-route", 401},
      {"DELETE", "/api/groups/x", 401},
      {"OPTIONS", "/api/preferences", 204},
      {"OPTIONS", "/api/no-such-route", 204},
  };
  for (const auto& tc : cases) {
    auto res = client().request(tc.method, tc.path, "", {{"Origin", "http://example.test"}});
    EXPECT_EQ(res.status, tc.status) << tc.method << " " << tc.path;
    if (tc.status == 401) {
      EXPECT_EQ(res.json(), (json::object{{"error", "not logged in"}, {"code", "UNAUTHORIZED"}}))
          << tc.method << " " << tc.path;
    } else {
      EXPECT_EQ(res.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
      EXPECT_EQ(res.header("Access-Control-Allow-Headers"), "Origin, Content-Type, Accept, Authorization");
    }
  }
}

TEST_P(AppAssembly, DeviceTokenFromFixturePassesAuthentication) {
  auto c = client();
  c.setBearer(server().createUserWithToken("member"));
  EXPECT_EQ(c.get("/api/preferences").status, 200);
  // With a valid token the same unknown path turns into 404, which shows that the 401 in the
  // previous test came from authentication and not from routing.
  EXPECT_EQ(c.get("/api/no-such-route").status, 404);

  // A token that was sent but not recognised has its own message, while a request with no
  // credentials gets "not logged in". Both carry the code UNAUTHORIZED.
  c.setBearer("wld_" + std::string(64, '0'));
  auto bad = c.get("/api/preferences");
  EXPECT_EQ(bad.status, 401);
  EXPECT_EQ(bad.json(), (json::object{{"error", "invalid device token"}, {"code", "UNAUTHORIZED"}}));
}

TEST_P(AppAssembly, OtherPathsReachTheWebClient) {
  auto res = client().get("/trips/123");
  EXPECT_EQ(res.status, 200);
  // A substring search lets the header carry a charset after the media type.
  EXPECT_NE(res.header("Content-Type").find("text/html"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Db, AppAssembly, wl::test::DatabaseKinds(), wl::test::DatabaseKindName());

}  // namespace
