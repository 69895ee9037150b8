// A tunnel server that asks for too much: the client's threads and streams stay bounded and
// ordinary visitors still get through.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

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

using test::eventually;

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

TEST_F(HostileTunnelServer, WorkConnectionsBeyondThePoolAreResetAfterTheTimeoutThePoolStays) {
  fake.extraWorkConnRequests = 2;  // three waiting where the login asked for a pool of one
  auto opts = options();
  opts.workConnStartTimeout = 200ms;
  test::ClientThread client(config(), opts);
  ASSERT_TRUE(client.waitRunning());
  std::vector<std::shared_ptr<yamux::Stream>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(fake.takeIdleWorkConn());
    ASSERT_TRUE(idle.back());
  }
  // Each read ends with the client's reset, or with this guard for the one kept in the pool.
  std::atomic<int> resets{0}, kept{0};
  std::vector<std::thread> readers;
  for (auto& s : idle) {
    readers.emplace_back([&, s] {
      s->setReadTimeout(2s);
      try {
        char c;
        s->readSome(&c, 1);
      } catch (const StreamError& e) {
        ++(std::string(e.what()).find("reset") != std::string::npos ? resets : kept);
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(resets.load(), 2);
  EXPECT_EQ(kept.load(), 1);  // a pooled connection waits for its visitor as long as it takes
  EXPECT_EQ(visit(), 200);
}

}  // namespace
}  // namespace wl::tunnel::native
