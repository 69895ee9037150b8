#include "outside/http_client.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "http/request.hpp"
#include "http/response.hpp"
#include "support/router_server.hpp"

namespace wl::outside {
namespace {

class OutsideClient : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.router.add("POST", "/echo", [](http::Request& r) {
      http::Response res = http::Response::bytes(201, "text/plain", (r.readBody(1 << 20), std::string(r.body)));
      res.setHeader("X-Seen-Auth", std::string(r.header("Authorization")));
      return res;
    });
    srv.router.add("GET", "/hop/:n", [this](http::Request& r) {
      const int n = std::stoi(r.param("n"));
      http::Response res = http::Response::bytes(n == 0 ? 200 : 302, "text/plain", n == 0 ? "landed" : "");
      if (n > 0) res.setHeader("Location", base() + "/hop/" + std::to_string(n - 1));
      return res;
    });
    srv.router.add("GET", "/big", [](http::Request&) {
      return http::Response::bytes(200, "application/octet-stream", std::string(64 * 1024, 'x'));
    });
    srv.router.add("GET", "/slow", [](http::Request&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return http::Response::bytes(200, "text/plain", "late");
    });
    srv.start();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(srv.port()); }
  test::RouterServer srv;
};

TEST_F(OutsideClient, SendsBodyAndHeadersAndReadsTheAnswer) {
  Request req;
  req.method = "POST";
  req.url = base() + "/echo";
  req.headers = {{"Authorization", "Bearer abc"}, {"Content-Type", "text/plain"}};
  req.body = "hello";
  const Response res = fetch(req);
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, "hello");
  EXPECT_EQ(res.header("x-seen-auth"), "Bearer abc");
  EXPECT_EQ(res.contentType(), "text/plain");
}

TEST_F(OutsideClient, StreamedUploadArrivesWhole) {
  const std::string payload(300 * 1024, 'p');
  std::size_t pos = 0;
  Request req;
  req.method = "POST";
  req.url = base() + "/echo";
  req.bodyLength = static_cast<std::int64_t>(payload.size());
  req.bodyReader = [&](char* buf, std::size_t len) {
    const std::size_t n = std::min(len, payload.size() - pos);
    std::memcpy(buf, payload.data() + pos, n);
    pos += n;
    return n;
  };
  std::string streamed;
  req.onData = [&](std::string_view chunk) { streamed += chunk; return true; };
  const Response res = fetch(req);
  EXPECT_EQ(res.status, 201);
  EXPECT_TRUE(res.body.empty());
  EXPECT_EQ(streamed, payload);
}

TEST_F(OutsideClient, RedirectsFollowUpToTheCap) {
  Request req;
  req.url = base() + "/hop/3";
  EXPECT_EQ(fetch(req).status, 302) << "no following unless asked";
  req.maxRedirects = 3;
  const Response res = fetch(req);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "landed");
  EXPECT_EQ(res.finalUrl, base() + "/hop/0");
  req.maxRedirects = 2;
  try {
    fetch(req);
    FAIL() << "expected too many redirects";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::TooManyRedirects);
  }
}

TEST_F(OutsideClient, FailuresCarryTheirKind) {
  struct Case {
    const char* name;
    Request req;
    Error::Kind want;
  };
  Request big;
  big.url = base() + "/big";
  big.maxBodyBytes = 1000;
  Request slow;
  slow.url = base() + "/slow";
  slow.timeout = std::chrono::milliseconds(200);
  Request privateAddr;
  privateAddr.url = base() + "/big";
  privateAddr.refusePrivateAddresses = true;
  Request cancelled;
  cancelled.url = base() + "/slow";
  cancelled.cancelled = [] { return true; };
  Request refusedPort;
  refusedPort.url = "http://127.0.0.1:1/";
  Request badScheme;
  badScheme.url = "file:///etc/passwd";
  const Case cases[] = {
      {"body cap", big, Error::Kind::TooLarge},
      {"time-out", slow, Error::Kind::Timeout},
      {"loopback refused", privateAddr, Error::Kind::Refused},
      {"cancelled", cancelled, Error::Kind::Cancelled},
      {"connection refused", refusedPort, Error::Kind::Transport},
      {"scheme", badScheme, Error::Kind::Transport},
  };
  for (const auto& c : cases) {
    try {
      fetch(c.req);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.want) << c.name << ": " << e.what();
    }
  }
}

TEST(PrivateAddress, Classification) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},   {"10.1.2.3", true},     {"172.16.0.1", true},  {"172.31.255.255", true},
      {"172.32.0.1", false}, {"192.168.1.1", true},  {"169.254.169.254", true}, {"0.0.0.0", true},
      {"224.0.0.1", true},   {"8.8.8.8", false},     {"::1", true},         {"::", true},
      {"fe80::1", true},     {"fd00::1", true},      {"ff02::1", true},     {"::ffff:127.0.0.1", true},
      {"::ffff:8.8.8.8", false}, {"2001:4860:4860::8888", false}, {"not-an-address", true},
  };
  for (const auto& [addr, want] : cases) EXPECT_EQ(isPrivateAddress(addr), want) << addr;
}

}  // namespace
}  // namespace wl::outside
