// A tunnel server that asks for too much: the client's threads and streams stay bounded and
// ordinary visitors still get through.
#include <gtest/gtest.h>

#include <fstream>

#include "support/log_capture.hpp"
#include "support/router_server.hpp"
#include "tunnel/client_thread.hpp"
#include "tunnel/fake_tunnel_server.hpp"

namespace wl::tunnel::native {
namespace {

using namespace std::chrono_literals;
using Transport = test::FakeTunnelServer::Transport;

const std::string kToken = "tunnel-secret";
constexpr const char* kExcessWarning =
    "connecttunnel: the tunnel server asks for more work connections than allowed; ignoring the excess";

int threadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 1500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class HostileTunnelServer : public ::testing::Test {
 protected:
  void SetUp() override {
    local.router.add("GET", "/health", [](http::Request&) { return http::Response::json(boost::json::object{{"status", "ok"}}); });
    local.start();
  }
  TunnelConfig config() const {
    return {"127.0.0.1", fake.port(), kToken, "maple", static_cast<int>(local.port()), "tcp", {}};
  }
  NativeClientOptions options() const {
    NativeClientOptions o;
    o.backoffStart = 100ms;
    o.backoffMax = 400ms;
    return o;
  }
  int visit() {
    wl::test::HttpClient visitor("127.0.0.1", static_cast<unsigned short>(fake.publicPort()));
    return visitor.get("/health").status;
  }

  wl::test::LogCapture logs;
  wl::test::RouterServer local;
  test::FakeTunnelServer fake{kToken, Transport::kTls};
};

TEST_F(HostileTunnelServer, ThousandWorkConnectionRequestsGetAFew) {
  fake.extraWorkConnRequests = 999;
  const int before = threadCount();
  test::ClientThread client(config(), options());
  ASSERT_TRUE(client.waitRunning());
  ASSERT_TRUE(eventually([&] { return !logs.withMsg(kExcessWarning).empty(); }));
  EXPECT_EQ(visit(), 200);

  // Eight wait for StartWorkConn at most; the visitor's use of one may let one more in.
  EXPECT_GE(fake.workConnsReceived(), 8);
  EXPECT_LE(fake.workConnsReceived(), 9);
  EXPECT_LE(threadCount() - before, 30);  // the session's own threads, the eight, the visitor's relay
  EXPECT_EQ(logs.withMsg(kExcessWarning).size(), 1u);  // once, not per request
}

TEST_F(HostileTunnelServer, ThousandStreamsOpenedByTheServerAreReset) {
  fake.streamsToOpen = 1000;
  const int before = threadCount();
  test::ClientThread client(config(), options());
  ASSERT_TRUE(client.waitRunning());
  ASSERT_TRUE(eventually([&] { return fake.streamsReset() == 1000; })) << fake.streamsReset();
  EXPECT_LE(threadCount() - before, 30);
  EXPECT_EQ(visit(), 200);
  EXPECT_EQ(fake.logins().size(), 1u);  // the session stayed up
}

TEST_F(HostileTunnelServer, WorkConnectionNeverStartedIsResetAfterTheTimeout) {
  auto opts = options();
  opts.workConnStartTimeout = 200ms;
  test::ClientThread client(config(), opts);
  ASSERT_TRUE(client.waitRunning());
  auto idle = fake.takeIdleWorkConn();
  ASSERT_TRUE(idle);
  idle->setReadTimeout(5s);  // a guard: without the client's time-out, this read times out
  try {
    char c;
    idle->readSome(&c, 1);
    FAIL() << "the idle work connection was not reset";
  } catch (const StreamError& e) {
    EXPECT_NE(std::string(e.what()).find("reset"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace wl::tunnel::native
