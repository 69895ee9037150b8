// Connections handed to the server in process carry the address they were given; the
// listening port records the TCP peer whatever the request claims.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/server.hpp"
#include "raw_connection.hpp"
#include "support/log_capture.hpp"
#include "support/router_server.hpp"

namespace wl::http {
namespace {

constexpr const char* kAsk = "GET /ip HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 198.51.100.1\r\nConnection: close\r\n\r\n";

// The body of the one answer on `fd`, read to its end.
std::string answerBody(int fd) {
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  auto at = all.find("\r\n\r\n");
  return at == std::string::npos ? "" : all.substr(at + 4);
}

class InProcessConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.router.add("GET", "/ip", [](Request& req) { return Response::bytes(200, "text/plain", req.clientIp); });
    srv.start();
  }
  test::LogCapture quiet;
  test::RouterServer srv;
};

TEST_F(InProcessConnection, RecordsTheAddressItWasGiven) {
  const struct {
    const char* given;
    const char* recorded;
  } cases[] = {
      {"203.0.113.9", "203.0.113.9"},
      {"::ffff:203.0.113.9", "203.0.113.9"},
      {"2001:DB8:0:0::1", "2001:db8::1"},
      {"fe80::1%1", "fe80::1"},
      {"", "unknown"},
      {"203.0.113.9:443", "unknown"},
      {"not an address", "unknown"},
  };
  for (const auto& c : cases) {
    int fd = srv.server().connectInProcess(c.given);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, kAsk, std::strlen(kAsk), MSG_NOSIGNAL), static_cast<ssize_t>(std::strlen(kAsk)));
    EXPECT_EQ(answerBody(fd), c.recorded) << c.given;
    ::close(fd);
  }
}

TEST_F(InProcessConnection, ListeningPortTrustsNoHeaderOrPreamble) {
  test::RawConnection tcp(srv.port());
  ASSERT_TRUE(tcp.send(kAsk));
  EXPECT_EQ(tcp.readResponse().body, "127.0.0.1");
  // A PROXY protocol preamble on the listening port is no request at all.
  test::RawConnection proxied(srv.port());
  ASSERT_TRUE(proxied.send(std::string("PROXY TCP4 198.51.100.1 127.0.0.1 5000 80\r\n") + kAsk));
  EXPECT_EQ(proxied.readResponse().status, 400);
}

TEST_F(InProcessConnection, RefusedOnceTheServerStops) {
  srv.server().stop();
  EXPECT_THROW(srv.server().connectInProcess("203.0.113.9"), std::runtime_error);
}

}  // namespace
}  // namespace wl::http
