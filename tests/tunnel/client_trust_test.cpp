// The client's login credentials and its trust in the tunnel server's certificate, end to end
// against the stand-in.
#include <gtest/gtest.h>

#include <thread>

#include "support/log_capture.hpp"
#include "tunnel/client_thread.hpp"
#include "tunnel/fake_tunnel_server.hpp"
#include "tunnel/native/client.hpp"
#include "tunnel/native/crypto_stream.hpp"

namespace wl::tunnel::native {
namespace {

using namespace std::chrono_literals;
using Transport = test::FakeTunnelServer::Transport;

const std::string kToken = "tunnel-secret";
// Both texts are matched word for word against the captured log, so a change of wording in the
// client must be made here too.
constexpr const char* kPinnedMsg = "connecttunnel: the tunnel server's certificate is self-signed; its key is pinned from now on";
constexpr const char* kRefusedMsg = "connecttunnel: the tunnel server's certificate was refused";

// Several tests wait for a second attempt, so the delays between attempts are kept short.
NativeClientOptions fastRetries() {
  NativeClientOptions o;
  o.backoffStart = 50ms;
  o.backoffMax = 200ms;
  return o;
}

// A client running on its own thread for the life of the object.
struct Running : test::ClientThread {
  explicit Running(const TunnelConfig& cfg) : test::ClientThread(cfg, fastRetries()) {}
};

using test::eventually;

// Collects the keys handed to savePin.
struct SavedPins {
  // The client calls savePin from its own thread while the test reads the list, hence the lock on
  // both sides and the copy returned by get().
  std::mutex mu;
  std::vector<std::string> pins;
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return pins;
  }
};

// The callback keeps the bare pointer, so the SavedPins must outlive each client made from the
// config; the tests declare it first for that reason. Without one, savePin stays unset.
TunnelConfig configFor(const test::FakeTunnelServer& fake, SavedPins* saved = nullptr) {
  TunnelConfig cfg;
  cfg.ServerAddr = "127.0.0.1";
  cfg.ServerPort = fake.port();
  cfg.Token = kToken;
  cfg.Subdomain = "maple";
  cfg.LocalPort = 1;  // no visitor comes
  if (saved)
    cfg.Tls.savePin = [saved](const std::string& pin) {
      std::lock_guard lock(saved->mu);
      saved->pins.push_back(pin);
    };
  return cfg;
}

// The fake takes its tunnel token and its auth token separately, so each refusal shows which of
// the two it missed.
TEST(TunnelClientLogin, AuthTokenStaysEmptyAndTheTunnelTokenGoesOnlyInMetas) {
  struct Case {
    const char* name;
    std::string serverTunnelToken, serverAuthToken;
    std::string refusal;  // "" when the login is accepted
  } cases[] = {
      {"stock server", kToken, "", ""},
      {"another tunnel token", "another-token", "", "wrong or missing tunnel token"},
      {"server with an auth token of its own", kToken, "frp-secret",
       "token in login doesn't match token from configuration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wl::test::LogCapture logs;
    test::FakeServerOptions so;
    so.authToken = c.serverAuthToken;
    test::FakeTunnelServer fake(c.serverTunnelToken, Transport::kTls, so);
    Running client(configFor(fake));
    if (c.refusal.empty()) {
      // Running means NewProxy and its answer passed the control channel keyed by the empty token.
      ASSERT_TRUE(eventually([&] { return client.phase() == kPhaseRunning; }));
      // Reading the first login is possible here because a running proxy implies that one was
      // accepted.
      const auto login = fake.logins().at(0);
      const long long ts = login.at("timestamp").to_number<long long>();
      // The key is worked out again from an empty token and the timestamp the client sent, so a
      // match shows that the real token had no part in it.
      EXPECT_EQ(login.at("privilege_key"), privilegeKey("", ts).c_str());
      EXPECT_EQ(login.at("metas"), (boost::json::object{{"wandeloom_tunnel_token", kToken}}));
    } else {
      // The refusal is waited for in the log, since the phase stays "-" and gives nothing to wait
      // on.
      ASSERT_TRUE(eventually([&] { return !logs.withMsg("connecttunnel: login refused").empty(); }));
      EXPECT_EQ(logs.withMsg("connecttunnel: login refused")[0].at("error"), c.refusal.c_str());
      EXPECT_EQ(client.phase(), "-");
      EXPECT_TRUE(fake.issuedRunIds().empty());
    }
  }
}

TEST(TunnelClientTrust, ASelfSignedKeyIsPinnedOnFirstUseAndAChangedOneRefused) {
  wl::test::LogCapture logs;
  // Two certificates with separate keys; it is the key that gets pinned, so the second one stands
  // for a server whose key has changed.
  const auto first = test::selfSignedCertificate(), changed = test::selfSignedCertificate();
  const std::string firstKey = test::keySha256Of(first.cert);
  test::FakeServerOptions so;
  so.certificate = first;
  test::FakeTunnelServer fake(kToken, Transport::kTls, so);
  SavedPins saved;
  {
    Running client(configFor(fake, &saved));
    ASSERT_TRUE(eventually([&] { return client.phase() == kPhaseRunning; }));
    // Waiting for running first means that the handshake, and the pin saved with it, is already
    // over.
    EXPECT_EQ(saved.get(), std::vector<std::string>{firstKey});
    const auto pinned = logs.withMsg(kPinnedMsg);
    ASSERT_EQ(pinned.size(), 1u);
    EXPECT_EQ(pinned[0].at("level"), "WARN");
    EXPECT_EQ(pinned[0].at("key_sha256"), firstKey.c_str());
    // A SHA-256 in hex is 64 characters; the certificate's own hash is logged beside the key's.
    EXPECT_EQ(pinned[0].at("cert_sha256").as_string().size(), 64u);

    // The same key in the next session, then another key: refused without a login.
    fake.dropSessions();
    // Both conditions are needed: right after the drop the phase may still read running from the
    // old session, and only the second login proves a new one.
    ASSERT_TRUE(eventually([&] { return fake.logins().size() == 2 && client.phase() == kPhaseRunning; }));
    fake.setCertificate(changed);
    // Dropped after the certificate is swapped, so the reconnect is sure to meet the new key.
    fake.dropSessions();
    ASSERT_TRUE(eventually([&] { return logs.withMsg(kRefusedMsg).size() >= 2; }));  // and retried
    const auto refused = logs.withMsg(kRefusedMsg);
    EXPECT_EQ(refused[0].at("level"), "WARN");
    std::string error(refused[0].at("error").as_string());
    // The error must name the key that was offered, which is what an operator needs to compare
    // with the pinned one.
    EXPECT_NE(error.find(test::keySha256Of(changed.cert)), std::string::npos) << error;
    // Still the two earlier logins: the refusal comes before the client sends its credentials.
    EXPECT_EQ(fake.logins().size(), 2u);
    // Closed rather than "-", because this client's proxy had already been running.
    EXPECT_EQ(client.phase(), kPhaseClosed);
  }
  // The changed key was not saved over the first, and the second session with the same key did not
  // save it again.
  EXPECT_EQ(saved.get().size(), 1u);

  // A later client starts from the stored pin.
  auto cfg = configFor(fake, &saved);
  cfg.Tls.pin = firstKey;
  {
    // The log still holds the first client's refusals, so only a growing count shows that this
    // client refused as well.
    const std::size_t before = logs.withMsg(kRefusedMsg).size();
    Running client(cfg);
    ASSERT_TRUE(eventually([&] { return logs.withMsg(kRefusedMsg).size() > before; }));
    EXPECT_EQ(fake.logins().size(), 2u);
  }
  // With the first certificate back, the stored pin matches and the login goes through. The two
  // counts below stay at 1, since a pin that came from the config is neither saved nor announced
  // again.
  fake.setCertificate(first);
  Running client(cfg);
  ASSERT_TRUE(eventually([&] { return client.phase() == kPhaseRunning; }));
  EXPECT_EQ(saved.get().size(), 1u);
  EXPECT_EQ(logs.withMsg(kPinnedMsg).size(), 1u);
}

TEST(TunnelClientTrust, CertificatesFromCasAreCheckedAgainstTheTrustedOnesAndTheName) {
  // Both authorities are made by the test, so the system's own list knows neither.
  const test::TestCa ca, otherCa;
  enum Mode { kDefault, kPrivateCa, kInsecure };
  struct Case {
    const char* name;
    Mode mode;
    test::TestCertificate served;
    // The served certificates cover both halves of the check, issuer and name. With a CA file set,
    // a self-signed certificate is refused instead of pinned, and insecure mode accepts one that
    // fails on both counts.
    bool accepted;
  } cases[] = {
      {"unknown CA", kDefault, ca.issue("IP:127.0.0.1"), false},
      {"private CA", kPrivateCa, ca.issue("IP:127.0.0.1"), true},
      {"private CA, another host", kPrivateCa, ca.issue("DNS:tunnel.example"), false},
      {"private CA, another CA", kPrivateCa, otherCa.issue("IP:127.0.0.1"), false},
      {"private CA, self-signed", kPrivateCa, test::selfSignedCertificate(), false},
      {"insecure", kInsecure, otherCa.issue("DNS:tunnel.example"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wl::test::LogCapture logs;
    test::FakeServerOptions so;
    so.certificate = c.served;
    test::FakeTunnelServer fake(kToken, Transport::kTls, so);
    SavedPins saved;
    auto cfg = configFor(fake, &saved);
    // The CA file always belongs to the first authority, so a certificate from the other one has
    // no issuer the client knows.
    cfg.Tls.caFile = c.mode == kPrivateCa ? ca.file() : "";
    cfg.Tls.insecure = c.mode == kInsecure;
    Running client(cfg);
    if (c.accepted) {
      ASSERT_TRUE(eventually([&] { return client.phase() == kPhaseRunning; }));
    } else {
      ASSERT_TRUE(eventually([&] { return !logs.withMsg(kRefusedMsg).empty(); }));
      // No login reached the server, so the token was not sent over a connection whose certificate
      // was refused.
      EXPECT_TRUE(fake.logins().empty());
    }
    // Holds for the accepted rows too: a certificate passed through a CA file or insecure mode
    // leaves no pin behind.
    EXPECT_TRUE(saved.get().empty());
  }
}

}  // namespace
}  // namespace wl::tunnel::native
