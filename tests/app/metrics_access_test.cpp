// Who may read /metrics: callers on this machine, or anyone with an administrator's token.
#include <gtest/gtest.h>

#include "app/ops_routes.hpp"
#include "http/http_error.hpp"
#include "http/router.hpp"
#include "support/test_server.hpp"

namespace {

class MetricsAccess : public wl::test::ApiTest {};

TEST_P(MetricsAccess, LoopbackOrAnAdministratorReadsMetrics) {
  wl::handler::Deps deps{server().cfg(), server().db()};
  wl::http::Router router;
  // The route goes on a bare router and requests are dispatched by hand, so clientIp can be set
  // freely. A real connection from this test would come from the local machine and could not play
  // a remote caller.
  wl::app::registerMetrics(router, deps);
  const std::string admin = server().createUserWithToken("admin");
  const std::string member = server().createUserWithToken("member");
  // A remote caller gets 401 without a token, 403 as a member and 200 as an administrator. An
  // address of "unknown" does not count as loopback, so it needs a valid token too.
  struct Case {
    const char* ip;
    std::string token;
    int status;
  } cases[] = {
      {"127.0.0.1", "", 200},   {"::1", "", 200},          {"203.0.113.9", "", 401},
      {"203.0.113.9", member, 403}, {"203.0.113.9", admin, 200}, {"unknown", "wld_forged", 401},
  };
  for (const auto& c : cases) {
    wl::http::Request req;
    req.method = "GET";
    req.target = req.path = "/metrics";
    req.clientIp = c.ip;
    if (!c.token.empty()) req.headers.emplace_back("Authorization", "Bearer " + c.token);
    int status = 0;
    std::string body;
    // A refusal may come back as a response or be thrown as HttpError, so both ways end in the
    // same status variable.
    try {
      auto res = router.dispatch(req);
      status = res.status;
      body = res.body;
    } catch (const wl::http::HttpError& e) {
      status = e.status;
    }
    EXPECT_EQ(status, c.status) << c.ip << " " << c.token;
    if (status == 200) EXPECT_NE(body.find("# TYPE wandeloom_http_requests_total counter"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Db, MetricsAccess, wl::test::DatabaseKinds(), wl::test::DatabaseKindName());

}  // namespace
