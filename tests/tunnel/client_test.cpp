/*
 * Runs the native tunnel client against a fake tunnel server on loopback and checks what a
 * visitor, the server and the log each see. A visitor's request enters at the fake's public port,
 * crosses the client's session and is answered by a small local HTTP server. The client runs on
 * one thread while a second samples its proxy phase into a list; tests wait for phases in that
 * list, passing on the index they got so that an older entry does not satisfy a later wait. The
 * end-to-end tests repeat for three transports, and the last two use the client alone.
 */
#include "tunnel/native/client.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/crypto.hpp"
#include "support/log_capture.hpp"
#include "support/router_server.hpp"
#include "tunnel/client_thread.hpp"
#include "tunnel/fake_tunnel_server.hpp"

namespace wl::tunnel::native {
namespace {

using namespace std::chrono_literals;
using Transport = test::FakeTunnelServer::Transport;

const std::string kToken = "tunnel-secret";

// Makes 5 MiB that can be rebuilt at will for comparison. The i / 4096 term shifts the pattern by
// one in each 4 KiB block: byte 0 is 0 and byte 4096 is 1. Neighbouring blocks therefore differ,
// and a lost or swapped one changes the hash.
std::string bigBody() {
  std::string body(5 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  return body;
}

// This server's stand-in: /health and a large download, behind the tunnel.
struct LocalServer {
  wl::test::RouterServer srv;
  LocalServer() {
    srv.router.add("GET", "/health", [](http::Request&) { return http::Response::json(boost::json::object{{"status", "ok"}}); });
    srv.router.add("GET", "/big", [](http::Request&) { return http::Response::bytes(200, "application/octet-stream", bigBody()); });
    // Started once both routes are in place, so no request can arrive before its handler.
    srv.start();
  }
};

// Runs the client on its own thread and records every phase change it reports.
class RunningClient {
 public:
  RunningClient(const TunnelConfig& cfg, NativeClientOptions opts) : client_(cfg, opts), name_(cfg.Subdomain) {
    // The threads start in the constructor's body, not in the initializer list, because done_, mu_
    // and phases_ are declared after them and must be built before the watcher uses them.
    runner_ = std::thread([this] { client_.run(); });
    watcher_ = std::thread([this] {
      while (!done_) {
        // No phase at all is recorded as "-", so the list also shows the time before the first
        // login.
        auto p = client_.proxyPhase(name_).value_or("-");
        {
          std::lock_guard lock(mu_);
          // Repeats are dropped, so neighbouring entries differ. This is sampling every 2 ms: a
          // phase shorter than that can be missed, and tests must not insist on seeing a brief
          // one.
          if (phases_.empty() || phases_.back() != p) phases_.push_back(p);
        }
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  ~RunningClient() { stop(); }
  void stop() {
    // The watcher is ended last, so it keeps sampling until run() has returned, and both threads
    // are joined before client_ is destroyed. The joinable checks let a test call this itself and
    // the destructor call it again.
    client_.stop();
    if (runner_.joinable()) runner_.join();
    done_ = true;
    if (watcher_.joinable()) watcher_.join();
  }
  // Waits until the phases seen from index `from` on contain `phase`; returns the index after
  // it, or 0 after 15 s.
  std::size_t waitPhase(const std::string& phase, std::size_t from = 0) {
    for (int i = 0; i < 1500; ++i) {
      {
        // The lock is held for the scan only, not for the sleep, so the watcher can go on adding
        // entries.
        std::lock_guard lock(mu_);
        for (std::size_t j = from; j < phases_.size(); ++j)
          if (phases_[j] == phase) return j + 1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  }
  // Take this before causing an event; a wait that starts from it ignores phases from before the
  // event.
  std::size_t mark() {
    std::lock_guard lock(mu_);
    return phases_.size();
  }
  std::vector<std::string> phases() {
    std::lock_guard lock(mu_);
    return phases_;
  }
  NativeTunnelClient& client() { return client_; }

 private:
  NativeTunnelClient client_;
  std::string name_;
  std::thread runner_, watcher_;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::vector<std::string> phases_;
};

// Short delays keep the retry tests well inside the 15 s that waitPhase allows.
NativeClientOptions fastOptions() {
  NativeClientOptions o;
  o.backoffStart = 100ms;
  o.backoffMax = 400ms;
  o.proxyErrorResend = 300ms;
  return o;
}

using test::eventually;

// Each test gets a fresh log capture and local server; the fake and the client are locals of the
// test body, so they are gone before these two are.
class TunnelClientEndToEnd : public ::testing::TestWithParam<Transport> {
 protected:
  TunnelConfig config(const test::FakeTunnelServer& fake) const {
    TunnelConfig cfg;
    cfg.ServerAddr = "127.0.0.1";
    cfg.ServerPort = fake.port();
    cfg.Token = kToken;
    cfg.Subdomain = "maple";
    cfg.LocalPort = local.srv.port();
    // The plain kTls transport is configured as "tcp": the name tells how the bytes travel, and
    // TLS runs inside it.
    cfg.Transport = GetParam() == Transport::kWebSocket ? "websocket" : GetParam() == Transport::kWss ? "wss" : "tcp";
    return cfg;
  }
  wl::test::LogCapture logs;
  LocalServer local;
};

TEST_P(TunnelClientEndToEnd, VisitorsReachTheLocalServerThroughTheTunnel) {
  test::FakeTunnelServer fake(kToken, GetParam());
  // Declared after the fake, so the client is stopped and joined before its server is destroyed.
  RunningClient rc(config(fake), fastOptions());
  ASSERT_NE(0u, rc.waitPhase(kPhaseRunning)) << ::testing::PrintToString(rc.phases());
  EXPECT_EQ(rc.phases().front(), "-");  // no proxy before the login

  auto logins = fake.logins();
  ASSERT_EQ(logins.size(), 1u);
  const auto& login = logins[0];
  for (const char* key : {"version", "hostname", "os", "arch", "privilege_key", "timestamp", "metas", "pool_count"})
    EXPECT_TRUE(login.contains(key)) << key;
  EXPECT_FALSE(login.contains("user"));
  EXPECT_FALSE(login.contains("run_id"));  // nothing to resume on the first login
  // Compared as a whole object, so an extra entry in metas fails too.
  EXPECT_EQ(login.at("metas"), (boost::json::object{{"wandeloom_tunnel_token", kToken}}));
  EXPECT_EQ(login.at("pool_count"), 1);
  auto loggedIn = logs.withMsg("connecttunnel: logged in to the tunnel server");
  ASSERT_EQ(loggedIn.size(), 1u);
  EXPECT_EQ(loggedIn[0].at("server_version"), "0.70.1");  // a protocol change on the hub shows in the log
  EXPECT_EQ(loggedIn[0].at("run_id"), fake.issuedRunIds().at(0).c_str());

  wl::test::HttpClient visitor("127.0.0.1", static_cast<unsigned short>(fake.publicPort()));
  auto health = visitor.get("/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
  // Several megabytes need many window updates on the way back; the same visitor
  // connection (one work connection) carries a second request after it.
  auto big = visitor.get("/big");
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(crypto::sha256Hex(big.body), crypto::sha256Hex(bigBody()));
  EXPECT_EQ(visitor.get("/health").status, 200);
  // Checks that the three requests above really shared one connection; a visitor that quietly
  // reconnected would not test reuse.
  EXPECT_EQ(visitor.connectionsOpened(), 1);

  // Many visitors at once share the one session.
  std::vector<std::future<bool>> results;
  // Each of the eight visitors opens its own connection and downloads the large body while the
  // others do the same. The lambdas hold references to locals, so the futures are all waited for
  // below before the test ends.
  for (int i = 0; i < 8; ++i)
    results.push_back(std::async(std::launch::async, [&] {
      wl::test::HttpClient c("127.0.0.1", static_cast<unsigned short>(fake.publicPort()));
      for (int j = 0; j < 3; ++j)
        if (c.get("/health").status != 200) return false;
      auto b = c.get("/big");
      return b.status == 200 && b.body.size() == bigBody().size();
    }));
  for (auto& r : results) EXPECT_TRUE(r.get());
  // Still one login, so the parallel visitors did not make the client open another session.
  EXPECT_EQ(fake.logins().size(), 1u);
}

TEST_P(TunnelClientEndToEnd, RefusedLoginIsRetriedUntilAccepted) {
  test::FakeTunnelServer fake(kToken, GetParam());
  fake.refuseLogins = 2;
  RunningClient rc(config(fake), fastOptions());
  ASSERT_NE(0u, rc.waitPhase(kPhaseRunning));
  // Two refusals and the accepted attempt make three. A refusal is no reason to give up.
  EXPECT_EQ(fake.logins().size(), 3u);
  auto refused = logs.withMsg("connecttunnel: login refused");
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].at("error"), "refused by the test");
  EXPECT_EQ(rc.phases().front(), "-");
}

TEST_P(TunnelClientEndToEnd, WrongTokenNeverGetsIn) {
  test::FakeTunnelServer fake("another-token", GetParam());
  RunningClient rc(config(fake), fastOptions());
  // A second login shows that the client went on trying after the first refusal, so the checks
  // below cover more than one attempt.
  ASSERT_TRUE(eventually([&] { return fake.logins().size() >= 2; }));
  // Stopped before the phases are read, so the list is final and no later sample can escape the
  // check.
  rc.stop();
  for (const auto& p : rc.phases()) EXPECT_EQ(p, "-");
  EXPECT_TRUE(fake.issuedRunIds().empty());
}

TEST_P(TunnelClientEndToEnd, ProxyStartErrorIsReportedAndRetried) {
  test::FakeTunnelServer fake(kToken, GetParam());
  fake.proxyErrors = 1;
  RunningClient rc(config(fake), fastOptions());
  ASSERT_NE(0u, rc.waitPhase(kPhaseRunning));
  // "wait start" may pass too quickly to be seen; the error must come before running.
  auto phases = rc.phases();
  // If the error was not seen, find returns the end, which is not before running, so the
  // comparison fails in that case as well.
  auto error = std::find(phases.begin(), phases.end(), kPhaseStartError);
  EXPECT_LT(error, std::find(phases.begin(), phases.end(), kPhaseRunning)) << ::testing::PrintToString(phases);
  // One request was answered with an error and one repeated it after proxyErrorResend.
  EXPECT_EQ(fake.newProxyCount(), 2);
  EXPECT_EQ(fake.logins().size(), 1u);  // the session itself stayed up
}

TEST_P(TunnelClientEndToEnd, UnansweredNewProxyIsSentAgain) {
  test::FakeTunnelServer fake(kToken, GetParam());
  fake.proxySilences = 1;
  auto opts = fastOptions();
  // Shortens the wait for an answer so the resend comes soon, yet leaves wait start up for about
  // 300 ms, long enough for the watcher to see it.
  opts.proxyNoReplyResend = 300ms;
  RunningClient rc(config(fake), opts);
  std::size_t waiting = rc.waitPhase(kPhaseWaitStart);
  ASSERT_NE(0u, waiting);
  ASSERT_NE(0u, rc.waitPhase(kPhaseRunning, waiting));
  EXPECT_EQ(fake.newProxyCount(), 2);
}

TEST_P(TunnelClientEndToEnd, LostSessionIsClosedThenResumedWithItsRunId) {
  test::FakeTunnelServer fake(kToken, GetParam());
  RunningClient rc(config(fake), fastOptions());
  ASSERT_NE(0u, rc.waitPhase(kPhaseRunning));
  // Read while the session is up, to compare with what the client sends when it logs in again.
  std::string runId = rc.client().runId();
  ASSERT_FALSE(runId.empty());

  fake.dropSessions();
  std::size_t closed = rc.waitPhase(kPhaseClosed);
  ASSERT_NE(0u, closed);
  // Searching from closed on skips the first running entry, which would otherwise end the wait at
  // once.
  ASSERT_NE(0u, rc.waitPhase(kPhaseRunning, closed));
  // At least two, not exactly: the count is read while the client may still be reconnecting on its
  // own.
  ASSERT_GE(fake.logins().size(), 2u);
  EXPECT_EQ(fake.logins()[1].at("run_id"), runId.c_str());

  // The whole server away: closed while it is gone, running again once it is back.
  std::size_t since = rc.mark();
  // The mark above is needed because the list already holds a closed phase from the dropped
  // session.
  fake.shutdown();
  std::size_t down = rc.waitPhase(kPhaseClosed, since);
  ASSERT_NE(0u, down);
  std::this_thread::sleep_for(500ms);  // a few failed reconnects
  // The failed reconnects must leave the phase at closed instead of falling back to no phase.
  EXPECT_EQ(rc.client().proxyPhase("maple"), kPhaseClosed);
  fake.restart();
  ASSERT_NE(0u, rc.waitPhase(kPhaseRunning, down));
  // The public port is asked for again after the restart rather than kept from before.
  wl::test::HttpClient visitor("127.0.0.1", static_cast<unsigned short>(fake.publicPort()));
  EXPECT_EQ(visitor.get("/health").status, 200);
}

TEST_P(TunnelClientEndToEnd, GoAwayMakesTheClientLogInAfresh) {
  test::FakeTunnelServer fake(kToken, GetParam());
  RunningClient rc(config(fake), fastOptions());
  ASSERT_NE(0u, rc.waitPhase(kPhaseRunning));
  std::size_t since = rc.mark();
  fake.goAway();
  std::size_t closed = rc.waitPhase(kPhaseClosed, since);
  ASSERT_NE(0u, closed);
  ASSERT_NE(0u, rc.waitPhase(kPhaseRunning, closed));
  // Exactly two logins: the notice ends the old session and leads to one new one, not to a burst
  // of attempts.
  EXPECT_EQ(fake.logins().size(), 2u);
  EXPECT_EQ(logs.withMsg("connecttunnel: the tunnel server is going away").size(), 1u);
  wl::test::HttpClient visitor("127.0.0.1", static_cast<unsigned short>(fake.publicPort()));
  EXPECT_EQ(visitor.get("/health").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Transports, TunnelClientEndToEnd,
                         ::testing::Values(Transport::kTls, Transport::kWebSocket, Transport::kWss), [](const auto& info) {
                           // These names become part of the test names, so they may hold only
                           // letters and digits; the default branch stands for kWss.
                           switch (info.param) {
                             case Transport::kTls: return "TlsOverTcp";
                             case Transport::kWebSocket: return "TlsInsideWebSocket";
                             default: return "WebSocketInsideTls";
                           }
                         });

TEST(TunnelClient, StopEndsRunWhileTheServerNeverAnswers) {
  // A listener that accepts and stays silent: the client hangs in the TLS handshake until stop().
  wl::test::LogCapture logs;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // The port stays 0 from the zeroed struct, so the system picks a free one and getsockname reads
  // it back for the config. Nothing calls accept: the listen backlog alone completes the
  // connection.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(fd, 4);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  TunnelConfig cfg{"127.0.0.1", ntohs(addr.sin_port), kToken, "maple", 1, "", {}};
  NativeTunnelClient client(cfg, {});
  // The async policy forces a real thread; a deferred call would only start at get().
  auto done = std::async(std::launch::async, [&] { client.run(); });
  std::this_thread::sleep_for(200ms);
  // A timeout with no waiting means run() has not returned, so it is stop() below that ends it.
  EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout);
  client.stop();
  done.get();  // returns (the test would hang otherwise)
  // There was no login, so no proxy phase was ever set.
  EXPECT_FALSE(client.proxyPhase("maple").has_value());
  ::close(fd);
}

TEST(TunnelClient, FactoryRefusesUnknownTransports) {
  TunnelConfig cfg{"127.0.0.1", 7000, kToken, "maple", 9088, "udp", {}};
  EXPECT_THROW(makeNativeTunnelClient(cfg), std::runtime_error);
  // An empty transport is accepted along with the three named ones. Only building the client is
  // checked; it is not run.
  for (const char* t : {"", "tcp", "websocket", "wss"}) {
    cfg.Transport = t;
    EXPECT_NE(makeNativeTunnelClient(cfg), nullptr) << t;
  }
}

}  // namespace
}  // namespace wl::tunnel::native
