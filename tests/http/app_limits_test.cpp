// The assembled application refuses hostile bodies from their headers: POST /api/pair takes
// only a small body, and no /api body is read before its request is authenticated.
#include <gtest/gtest.h>

#include "raw_connection.hpp"
#include "support/test_server.hpp"

namespace wl::test {
namespace {

TEST(AppBodyLimits, HostileBodiesAreRefusedFromTheirHeaders) {
  TestServer server;
  struct Case {
    std::string request;
    int status;
  };
  const std::string huge = "Content-Type: application/json\r\nContent-Length: 100000000\r\n\r\n[";
  const std::vector<Case> cases = {
      {"POST /api/pair HTTP/1.1\r\nHost: x\r\n" + huge, 413},
      {"POST /api/trips HTTP/1.1\r\nHost: x\r\n" + huge, 401},
      {"POST /api/auth/token HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer wrong\r\n" + huge, 401},
  };
  for (const auto& c : cases) {
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.send(c.request + std::string(64 << 10, '0')));
    auto res = conn.readResponse();
    EXPECT_EQ(res.status, c.status) << c.request.substr(0, 30);
    EXPECT_TRUE(res.hasHeader("Connection: close")) << res.head;
    EXPECT_LT(conn.sendFiller(100'000'000), 25'000'000u) << "the body was read";
  }
  // A pairing request of ordinary size still reaches the handler.
  auto res = server.client().post("/api/pair", R"({"code":"nope"})");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.json().at("error"), "invalid or expired code");
}

}  // namespace
}  // namespace wl::test
