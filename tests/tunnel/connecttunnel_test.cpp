/*
 * Exercises Start(), the handle it returns and statusForPhase() against a scripted FakeTunnel, so
 * no network is involved. Each test takes the valid settings from good(), spoils or keeps them,
 * and passes fake.factory() where the real client builder would go. The fake's shared state
 * carries phases and failures in, and recorded configurations and call counts out. Failures are
 * scripted before Start(), because run() may read them at once. Status changes arrive from another
 * thread, so tests poll with eventually() rather than reading once.
 */
#include "tunnel/connecttunnel.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "tunnel/fake_client.hpp"

namespace wl::tunnel::connecttunnel {
namespace {

using std::chrono::milliseconds;
using test::FakeTunnel;

TunnelConfig good() { return {"tunnel.example.test", 7000, "tok", "box1", 9088, "", {}}; }

// Checks run in the order address, server port, token, subdomain, local port, transport, and the
// first failure ends them. Several cases spoil two fields to prove it: port 0 with an empty token
// reports the port.
TEST(ConnectTunnel, RefusesAnIncompleteConfigurationInOrder) {
  struct Case {
    std::function<void(TunnelConfig&)> change;
    // Compared in full. The transport cases show that matching is case-sensitive and that quotes
    // and newlines in the value come out escaped.
    std::string error;
  } cases[] = {
      {[](TunnelConfig& c) { c = TunnelConfig{}; }, "connecttunnel: ServerAddr is required"},
      {[](TunnelConfig& c) { c.ServerPort = 0; c.Token = ""; }, "connecttunnel: ServerPort must be positive"},
      {[](TunnelConfig& c) { c.ServerPort = -1; }, "connecttunnel: ServerPort must be positive"},
      {[](TunnelConfig& c) { c.Token = ""; c.Subdomain = ""; }, "connecttunnel: Token is required"},
      {[](TunnelConfig& c) { c.Subdomain = ""; c.LocalPort = 0; }, "connecttunnel: Subdomain is required"},
      {[](TunnelConfig& c) { c.LocalPort = 0; c.Transport = "udp"; }, "connecttunnel: LocalPort must be positive"},
      {[](TunnelConfig& c) { c.Transport = "udp"; }, R"(connecttunnel: unsupported Transport "udp" (want "tcp" or "wss"))"},
      {[](TunnelConfig& c) { c.Transport = "TCP"; }, R"(connecttunnel: unsupported Transport "TCP" (want "tcp" or "wss"))"},
      {[](TunnelConfig& c) { c.Transport = "w\"s\n"; },
       R"(connecttunnel: unsupported Transport "w\"s\n" (want "tcp" or "wss"))"},
  };
  FakeTunnel fake;
  for (const auto& c : cases) {
    // A fresh copy per case, so one change cannot leak into the next.
    TunnelConfig cfg = good();
    c.change(cfg);
    try {
      Start(cfg, fake.factory(), milliseconds(5));
      ADD_FAILURE() << "started: " << c.error;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // The factory records a configuration before doing anything else, so an empty list proves it was
  // not called.
  EXPECT_TRUE(fake.configs().empty()) << "nothing is built from a refused configuration";

  // The empty string and "websocket" are accepted as well, though the refusal text names just tcp
  // and wss.
  for (const char* transport : {"", "tcp", "wss", "websocket"}) {
    TunnelConfig cfg = good();
    cfg.Transport = transport;
    EXPECT_NO_THROW(Start(cfg, fake.factory(), milliseconds(5))->Stop()) << transport;
  }
}

// The factory's exception must come out of Start() itself, with its text kept behind a prefix that
// tells which step failed.
TEST(ConnectTunnel, AClientThatCannotBeBuiltFailsTheStart) {
  FakeTunnel fake;
  fake.state->failWith = "no route to the tunnel server";
  try {
    Start(good(), fake.factory());
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "connecttunnel: create client service: no route to the tunnel server");
  }
}

// Only the running phase counts as connected. No phase yet and an unknown phase both fall back to
// connecting, while closed and failed phases mean reconnecting.
TEST(ConnectTunnel, PhasesMapToStatuses) {
  struct Case {
    std::optional<std::string> phase;
    const char* status;
  } cases[] = {
      {std::nullopt, kStatusConnecting},        {std::string(kPhaseNew), kStatusConnecting},
      {std::string(kPhaseWaitStart), kStatusConnecting}, {std::string(kPhaseRunning), kStatusConnected},
      {std::string(kPhaseClosed), kStatusReconnecting},  {std::string(kPhaseStartError), kStatusReconnecting},
      {std::string(kPhaseCheckFailed), kStatusReconnecting}, {std::string("something new"), kStatusConnecting},
  };
  for (const auto& c : cases) EXPECT_STREQ(statusForPhase(c.phase), c.status) << c.phase.value_or("(none)");
}

TEST(ConnectTunnel, TheWatcherFollowsTheProxyUntilStopped) {
  FakeTunnel fake;
  auto handle = Start(good(), fake.factory(), milliseconds(5));
  EXPECT_EQ(handle->Status(), kStatusConnecting);
  ASSERT_EQ(fake.configs().size(), 1u);
  EXPECT_EQ(fake.configs()[0].LocalPort, 9088);

  fake.setPhase(std::string(kPhaseRunning));
  EXPECT_TRUE(test::eventually([&] { return handle->Status() == kStatusConnected; }));
  // The watcher looks the proxy up by the configured subdomain.
  EXPECT_EQ(fake.askedFor(), "box1");
  EXPECT_EQ(fake.runs(), 1);
  fake.setPhase(std::string(kPhaseClosed));
  EXPECT_TRUE(test::eventually([&] { return handle->Status() == kStatusReconnecting; }));
  fake.setPhase(std::string(kPhaseRunning));
  EXPECT_TRUE(test::eventually([&] { return handle->Status() == kStatusConnected; }));

  handle->Stop();
  // A second Stop() must do nothing, so the client's stop count below stays at one.
  handle->Stop();
  EXPECT_EQ(handle->Status(), kStatusStopped);
  EXPECT_EQ(fake.stops(), 1);
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(handle->Status(), kStatusStopped) << "the watcher writes nothing after the stop";
}

TEST(ConnectTunnel, AClientThatDiesIsLoggedAndReportedStopped) {
  wl::test::LogCapture logs;
  FakeTunnel fake;
  fake.state->runFailsWith = "session lost for good";
  fake.setPhase(std::string(kPhaseRunning));
  auto handle = Start(good(), fake.factory(), milliseconds(5));
  ASSERT_TRUE(test::eventually([&] { return handle->Status() == kStatusStopped; }));
  // Six times the 5 ms given to Start(), which leaves a watcher that was still running time to
  // overwrite the status with the scripted running phase.
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(handle->Status(), kStatusStopped) << "the watcher does not revive a dead client";
  const auto lines = logs.withMsg("connecttunnel: tunnel client stopped with an error");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("error"), "session lost for good");
  handle->Stop();
  EXPECT_EQ(handle->Status(), kStatusStopped);
}

}  // namespace
}  // namespace wl::tunnel::connecttunnel
