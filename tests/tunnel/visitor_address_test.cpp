// The visitor's address through the tunnel: each visitor is limited and logged as itself.
#include <gtest/gtest.h>

#include "http/middleware.hpp"
#include "http/rate_limiter.hpp"
#include "http/server.hpp"
#include "support/log_capture.hpp"
#include "support/router_server.hpp"
#include "tunnel/client_thread.hpp"
#include "tunnel/fake_tunnel_server.hpp"

namespace wl::tunnel::native {
namespace {

using namespace std::chrono_literals;
using Transport = test::FakeTunnelServer::Transport;

const std::string kToken = "tunnel-secret";

TEST(TunnelVisitorAddress, EachVisitorHasItsOwnPairingLimitAndLogLine) {
  wl::test::LogCapture logs;
  wl::test::RouterServer local;
  local.router.use(http::requestLogger());
  local.router.add("POST", "/api/pair", [](http::Request&) { return http::Response::json(201, boost::json::object{}); },
                   {http::rateLimit(10, std::chrono::seconds(60))});
  local.start();
  test::FakeTunnelServer fake(kToken, Transport::kTls);
  TunnelConfig cfg{"127.0.0.1", fake.port(), kToken, "maple", static_cast<int>(local.port()), "tcp", {}};
  // Opens the local connection in process under v.address, which is what the rate limit and the
  // request log then see.
  cfg.ConnectLocal = [&local](const Visitor& v) { return local.server().connectInProcess(v.address); };
  NativeClientOptions opts;
  opts.backoffStart = 100ms;
  test::ClientThread client(cfg, opts);
  ASSERT_TRUE(client.waitRunning());

  // The address is set before connecting, so that the new connection is announced with it.
  auto pairFrom = [&](const std::string& address, int port) {
    fake.setVisitor(address, port);
    wl::test::HttpClient visitor("127.0.0.1", static_cast<unsigned short>(fake.publicPort()));
    return visitor.post("/api/pair", "{}").status;
  };
  // The port changes on each request, so the refusal of the eleventh shows that the count is kept
  // by address alone.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(pairFrom("203.0.113.7", 50000 + i), 201) << i;
  EXPECT_EQ(pairFrom("203.0.113.7", 50010), 429);
  EXPECT_EQ(pairFrom("2001:db8:7:8::42", 50011), 201);  // another visitor still passes
  EXPECT_EQ(pairFrom("::ffff:203.0.113.7", 50012), 429);  // the same visitor, IPv4-mapped

  // Refused requests are logged too: 10 passed, 1 refused, 1 IPv6 and 1 mapped make 13. Index 12
  // shows the mapped address logged in plain IPv4 form.
  std::vector<std::string> ips;
  for (const auto& line : logs.withMsg("request")) ips.emplace_back(line.at("ip").as_string());
  ASSERT_EQ(ips.size(), 13u);
  EXPECT_EQ(ips[0], "203.0.113.7");
  EXPECT_EQ(ips[10], "203.0.113.7");
  EXPECT_EQ(ips[11], "2001:db8:7:8::42");
  EXPECT_EQ(ips[12], "203.0.113.7");
}

}  // namespace
}  // namespace wl::tunnel::native
