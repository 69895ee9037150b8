/*
 * Drives the tunnel manager through its whole life against a stub hub, a fake tunnel client,
 * captured logs and a real settings database. A test prepares the configuration and settings,
 * calls start(), and then watches from outside, because the manager works in the background: it
 * looks for the hub token, asks the hub for a tunnel, stores the answer, starts the client and
 * announces the public URL. Things that must happen are polled with eventually(); things that must
 * not happen are checked after a pause that is long compared with the retry interval.
 */
#include "tunnel/tunnelprovision.hpp"

#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "support/hub_stub.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"
#include "tunnel/fake_client.hpp"

namespace wl::tunnel::tunnelprovision {
namespace {

using std::chrono::milliseconds;
using test::eventually;
using wl::test::StubHub;

// The order matters: tests pair these keys by index with their lists of stored values, so index 3
// is the port and index 5 the public URL.
constexpr const char* kConnectKeys[] = {"connect_subdomain",   "connect_token",     "connect_server_addr",
                                        "connect_server_port", "connect_transport", "connect_public_url"};

// The manager is a local of each test, so it is destroyed before the fixture's hub, fake and
// announced list, which it still uses while running.
class TunnelManager : public wl::test::ApiTest {
 protected:
  void configure(Config& cfg) override {
    cfg.HubURL = hub.baseUrl();
    cfg.DisableTunnel = false;
    // Kept as text that the manager has to parse; the first test expects it back as the number
    // 9088 in LocalPort.
    cfg.Port = "9088";
  }
  std::unique_ptr<Manager> start(milliseconds retry = milliseconds(20)) {
    Options o;
    // At the default 20 ms, a pause of 100 ms leaves room for about five attempts, which is what
    // gives the "nothing happened" checks their weight.
    o.retryInterval = retry;
    o.watchPeriod = milliseconds(5);
    o.callTimeout = milliseconds(400);
    o.factory = fake.factory();
    // Returns the visitor's port instead of opening a socket, so a test can recognise this very
    // function in the client's configuration: 4242 in, 4242 out.
    o.connectLocal = [](const Visitor& v) { return v.port; };
    return Manager::StartManaged(server().cfg(), server().db(), [this](const std::string& url) {
      // The callback runs while the test thread may be reading the list through urls(), hence the
      // lock on both sides.
      std::lock_guard lock(mu);
      announced.push_back(url);
    }, o);
  }
  void save(const char* key, const std::string& value) { db::SaveSetting(server().db(), key, value); }
  std::string setting(const char* key) { return db::ResolveSetting(&server().db(), key); }
  // Puts the token in place directly, without running the binding itself; the manager sends it to
  // the hub as "Bearer backend-1".
  void bind() { save("identity_backend_token", "backend-1"); }
  std::vector<std::string> urls() {
    std::lock_guard lock(mu);
    return announced;
  }

  StubHub hub;
  test::FakeTunnel fake;
  wl::test::LogCapture logs;
  std::mutex mu;
  std::vector<std::string> announced;
};

TEST_P(TunnelManager, WaitsForTheBindingThenProvisionsStartsTheClientAndAnnounces) {
  save("identity_bind_url", "http://127.0.0.1:9");  // HUB_URL wins over the stored address
  fake.setPhase(std::string(kPhaseRunning));
  auto m = start();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(hub.count(StubHub::kProvision), 0u) << "not bound: the hub is not asked";
  EXPECT_EQ(m->tunnelStatus(), "");

  // The manager is already running, so this also shows that it reads the setting again on a later
  // attempt.
  bind();
  ASSERT_TRUE(eventually([&] { return m->tunnelStatus() == connecttunnel::kStatusConnected; }));
  const auto asked = hub.received(StubHub::kProvision);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].authorization, "Bearer backend-1");
  EXPECT_EQ(asked[0].body, "");

  // In the order of kConnectKeys. The port is stored as the text "7000" and reaches the client as
  // the number 7000.
  const std::vector<std::string> stored{"box1", "tunnel-token-1", "127.0.0.1", "7000", "tcp",
                                        "https://box1.tunnel.example.test"};
  for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(setting(kConnectKeys[i]), stored[i]) << kConnectKeys[i];
  const auto cfgs = fake.configs();
  ASSERT_EQ(cfgs.size(), 1u);
  EXPECT_EQ(cfgs[0].ServerAddr, "127.0.0.1");
  EXPECT_EQ(cfgs[0].ServerPort, 7000);
  EXPECT_EQ(cfgs[0].Token, "tunnel-token-1");
  EXPECT_EQ(cfgs[0].Subdomain, "box1");
  EXPECT_EQ(cfgs[0].LocalPort, 9088);
  EXPECT_EQ(cfgs[0].Transport, "tcp");
  ASSERT_TRUE(cfgs[0].ConnectLocal);  // visitors enter this server the way main gave
  EXPECT_EQ(cfgs[0].ConnectLocal(Visitor{"203.0.113.7", 4242}), 4242);
  EXPECT_EQ(m->publicURL(), "https://box1.tunnel.example.test");
  // Waited for separately, since the announcement need not have arrived by the time the status
  // reads connected.
  ASSERT_TRUE(eventually([&] { return urls().size() == 1; }));
  EXPECT_EQ(urls()[0], "https://box1.tunnel.example.test");
  const auto issued = logs.withMsg("tunnelprovision: connect tunnel issued");
  ASSERT_EQ(issued.size(), 1u);
  EXPECT_EQ(issued[0].at("public_url"), "https://box1.tunnel.example.test");
  EXPECT_EQ(issued[0].at("subdomain"), "box1");
  EXPECT_EQ(logs.withMsg("tunnelprovision: connect tunnel client started").size(), 1u);

  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(hub.count(StubHub::kProvision), 1u) << "a running tunnel ends the loop";
  m->Stop();
  // The second call must do nothing: the client is still stopped exactly once.
  m->Stop();
  EXPECT_EQ(fake.stops(), 1);
}

TEST_P(TunnelManager, TheSwitchWinsOverACustomURL) {
  server().cfg().DisableTunnel = true;
  save("connect_custom_url", "https://mine.example.test");
  // With a custom URL and a binding both present, only the switch can explain why nothing is
  // announced and the hub is not asked.
  bind();
  auto m = start();
  EXPECT_TRUE(m->disabled());
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_TRUE(urls().empty());
  EXPECT_EQ(hub.count(StubHub::kProvision), 0u);
  EXPECT_EQ(logs.withMsg("tunnelprovision: WANDELOOM_DISABLE_TUNNEL=1, skipping the official connect tunnel").size(), 1u);
}

TEST_P(TunnelManager, ACustomURLIsAnnouncedOnceAndTheHubNeverAsked) {
  save("connect_custom_url", "https://mine.example.test");
  // Bound on purpose, so the hub's silence comes from the custom URL and not from a missing token.
  bind();
  auto m = start();
  ASSERT_TRUE(eventually([&] { return urls().size() == 1; }));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(urls(), std::vector<std::string>{"https://mine.example.test"});
  EXPECT_EQ(hub.count(StubHub::kProvision), 0u);
  EXPECT_TRUE(fake.configs().empty());
  EXPECT_EQ(logs.withMsg("tunnelprovision: custom URL configured, skipping the built-in tunnel").at(0).at("custom_url"),
            "https://mine.example.test");
}

TEST_P(TunnelManager, ARefusingHubFallsBackToTheStoredTunnel) {
  // These values differ from the stub's usual answer (old1 against box1, 7443 against 7000), so
  // the checks below show which source the client was configured from.
  const std::vector<std::string> stored{"old1", "old-token", "10.0.0.9", "7443", "", "https://old1.tunnel.example.test"};
  for (std::size_t i = 0; i < stored.size(); ++i) save(kConnectKeys[i], stored[i]);
  hub.script(StubHub::kProvision, {StubHub::json(503, "{}")});
  bind();
  auto m = start();
  ASSERT_TRUE(eventually([&] { return urls().size() == 1; }));
  EXPECT_EQ(urls()[0], "https://old1.tunnel.example.test");
  const auto cfgs = fake.configs();
  ASSERT_EQ(cfgs.size(), 1u);
  EXPECT_EQ(cfgs[0].Subdomain, "old1");
  EXPECT_EQ(cfgs[0].ServerPort, 7443);
  EXPECT_EQ(cfgs[0].Transport, "");
  const auto fell = logs.withMsg("tunnelprovision: provision failed, falling back to the stored tunnel config");
  ASSERT_EQ(fell.size(), 1u);
  EXPECT_EQ(fell[0].at("level"), "WARN");
  EXPECT_EQ(fell[0].at("error"), "identity service has no tunnel configured (TUNNEL_* environment variables not set)");
}

TEST_P(TunnelManager, FailedAttemptsAreLoggedAndRetried) {
  // The message tells which stage failed: this one when the hub gives no usable tunnel, kNoStart
  // when its answer was accepted but no client could be made from it.
  constexpr const char* kRetrying =
      "tunnelprovision: provision failed, starting up normally (LAN access still works), retrying later";
  constexpr const char* kNoStart = "tunnelprovision: failed to start connecttunnel, retrying later";
  struct Case {
    const char* name;
    StubHub::Answer answer;
    std::string failWith;  // the tunnel client cannot be built
    const char* msg;
    // Only the start is compared, so "decode response: " may be followed by whatever the JSON
    // parser says. In the "hangs" case the answer takes 1500 ms, well past the 400 ms call timeout
    // set in start().
    std::string error;  // prefix
  } cases[] = {
      {"503", StubHub::json(503, "{}"), "", kRetrying,
       "identity service has no tunnel configured (TUNNEL_* environment variables not set)"},
      {"500", StubHub::json(500, "{}"), "", kRetrying, "unexpected status 500"},
      {"port 0", StubHub::tunnel("https://x.example.test", "tcp", 0), "", kRetrying,
       "provision response missing required fields"},
      {"no fields", StubHub::json(200, "{}"), "", kRetrying, "provision response missing required fields"},
      {"garbage", StubHub::json(200, "]"), "", kRetrying, "decode response: "},
      {"hangs", StubHub::json(200, "{}", milliseconds(1500)), "", kRetrying, ""},
      {"udp", StubHub::tunnel("https://x.example.test", "udp"), "", kNoStart,
       R"(connecttunnel: unsupported Transport "udp" (want "tcp" or "wss"))"},
      {"client fails", StubHub::tunnel(), "cannot reach the tunnel server", kNoStart,
       "connecttunnel: create client service: cannot reach the tunnel server"},
  };
  bind();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Values left in the settings would send a refused provision down the fallback path, which
    // logs a different message.
    for (const char* key : kConnectKeys) save(key, "");
    // A new hub for each case starts its request count at zero, so waiting for two requests below
    // cannot be met by an earlier case.
    StubHub caseHub;
    server().cfg().HubURL = caseHub.baseUrl();
    caseHub.script(StubHub::kProvision, {c.answer});
    fake.state->failWith = c.failWith;
    // Lines from the previous case would otherwise be taken for this one's at lines[0].
    logs.clear();
    auto m = start();
    // The second request can only follow a finished first attempt, so that attempt's warning is
    // already in the log.
    ASSERT_TRUE(caseHub.waitFor(StubHub::kProvision, 2)) << "tried again";
    m->Stop();
    const auto lines = logs.withMsg(c.msg);
    // How many attempts fit in before Stop depends on timing, so only a lower bound holds.
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("level"), "WARN");
    // rfind with position 0 matches only at the start of the string, which makes this a prefix
    // test.
    EXPECT_EQ(std::string(lines[0].at("error").as_string()).rfind(c.error, 0), 0u) << lines[0].at("error");
    EXPECT_EQ(fake.runs(), 0);
    EXPECT_TRUE(urls().empty());
  }
}

TEST_P(TunnelManager, APortThatIsNotANumberEndsTheLoopAtOnce) {
  server().cfg().Port = "abc";
  bind();
  auto m = start();
  ASSERT_TRUE(eventually([&] {
    return !logs.withMsg("tunnelprovision: cfg.Port is not a valid positive integer, giving up on connect tunnel").empty();
  }));
  // About five retry intervals pass; a loop that was still alive would have logged the message
  // again and broken the count of one. The hub count of zero shows that the port is checked before
  // any request is made.
  std::this_thread::sleep_for(milliseconds(100));
  const auto lines = logs.withMsg("tunnelprovision: cfg.Port is not a valid positive integer, giving up on connect tunnel");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("port"), "abc");
  EXPECT_EQ(hub.count(StubHub::kProvision), 0u);
}

TEST_P(TunnelManager, StopCutsTheRetryWaitShort) {
  // Uses the real interval in place of 20 ms, so the manager is in its long wait when Stop
  // arrives.
  auto m = start(kRetryInterval);
  std::this_thread::sleep_for(milliseconds(50));  // the first attempt found no binding and waits 30 s
  m->Stop();
  // The binding appears only after Stop: a loop that was still running would now find it and ask
  // the hub. The counts are read once the manager is destroyed, when nothing can change them.
  bind();
  m.reset();
  EXPECT_EQ(hub.count(StubHub::kProvision), 0u);
  EXPECT_EQ(fake.runs(), 0);
}

TEST_P(TunnelManager, TheClientGetsTheTlsSettingsAndThePinIsStored) {
  server().cfg().TunnelTlsCA = "/etc/wandeloom/tunnel-ca.pem";
  server().cfg().TunnelTlsInsecure = true;
  bind();
  auto m = start();
  ASSERT_TRUE(eventually([&] { return fake.configs().size() == 1; }));
  const auto tls = fake.configs()[0].Tls;
  EXPECT_EQ(tls.caFile, "/etc/wandeloom/tunnel-ca.pem");
  EXPECT_TRUE(tls.insecure);
  EXPECT_EQ(tls.pin, "");
  ASSERT_TRUE(tls.savePin);
  // The test calls the callback itself and then looks for the value in the settings, which shows
  // that it writes to the database and not just to memory.
  tls.savePin("4f1c");
  EXPECT_EQ(setting(kTlsPinSetting), "4f1c");
  const auto warned = logs.withMsg("tunnelprovision: WANDELOOM_TUNNEL_TLS_INSECURE=1, the tunnel server's certificate is not verified");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].at("level"), "WARN");
}

TEST_P(TunnelManager, APinIsKeptUntilAProvisionNamesAnotherServerOrToken) {
  // The hub answers server 127.0.0.1:7000 with token tunnel-token-1.
  struct Case {
    const char* name;
    std::string addr, port, token;
    StubHub::Answer answer;
    // Expected in two places, the client's configuration and the settings afterwards, so a dropped
    // pin must also be gone from the database.
    std::string pinGiven;
  } cases[] = {
      {"same server", "127.0.0.1", "7000", "tunnel-token-1", StubHub::tunnel(), "pinned"},
      {"another port", "127.0.0.1", "7443", "tunnel-token-1", StubHub::tunnel(), "pinned"},
      {"another address", "10.0.0.9", "7000", "tunnel-token-1", StubHub::tunnel(), ""},
      {"another token", "127.0.0.1", "7000", "old-token", StubHub::tunnel(), ""},
      {"hub refuses: the stored server", "10.0.0.9", "7000", "old-token", StubHub::json(503, "{}"), "pinned"},
  };
  bind();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> stored{"box1", c.token, c.addr, c.port, "", "https://box1.tunnel.example.test"};
    for (std::size_t i = 0; i < stored.size(); ++i) save(kConnectKeys[i], stored[i]);
    // Written again for each case, because a case that drops the pin clears the setting for the
    // next one.
    save(kTlsPinSetting, "pinned");
    StubHub caseHub;
    server().cfg().HubURL = caseHub.baseUrl();
    caseHub.script(StubHub::kProvision, {c.answer});
    // A separate fake for each case makes configs()[0] the configuration of this case.
    test::FakeTunnel caseFake;
    Options o;
    o.retryInterval = milliseconds(20);
    o.factory = caseFake.factory();
    // No announce callback is passed here; the manager has to start the client without one.
    auto m = Manager::StartManaged(server().cfg(), server().db(), nullptr, o);
    ASSERT_TRUE(eventually([&] { return caseFake.configs().size() == 1; }));
    m->Stop();
    EXPECT_EQ(caseFake.configs()[0].Tls.pin, c.pinGiven);
    EXPECT_EQ(setting(kTlsPinSetting), c.pinGiven);
  }
}

INSTANTIATE_TEST_SUITE_P(Db, TunnelManager, wl::test::DatabaseKinds(), wl::test::DatabaseKindName());

}  // namespace
}  // namespace wl::tunnel::tunnelprovision
