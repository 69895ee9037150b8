// The whole way from a fresh server to a public address, on loopback: the server binds itself
// to its owner's hub account, the tunnel is provisioned and its client connects, the owner's
// offer reaches the hub under the public URL, and users are told of a newer release.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "db/settings.hpp"
#include "hub/identitybind.hpp"
#include "hub/ownerinvite.hpp"
#include "hub/updatecheck.hpp"
#include "support/hub_stub.hpp"
#include "support/test_server.hpp"
#include "tunnel/fake_client.hpp"
#include "tunnel/tunnelprovision.hpp"

namespace wl::tunnel {
namespace {

using std::chrono::milliseconds;
using wl::test::StubHub;

class HubPath : public ::testing::TestWithParam<std::string> {};

TEST_P(HubPath, FromAFreshServerToAPublishedOfferAndAnUpdateHint) {
  StubHub hub;
  hub.script(StubHub::kPoll, {StubHub::json(200, R"({"status":"pending"})"), StubHub::bound("backend-42")});
  hub.script(StubHub::kVersion, {StubHub::version("v0.5.0")});
  auto updates = hub::updatecheck::Checker::Start(hub.baseUrl());
  wl::test::TestServer srv(GetParam(), [&](Config& cfg) {
    cfg.HubURL = hub.baseUrl();
    cfg.SkipIdentityBind = false;
    cfg.DisableTunnel = false;
  }, {}, updates.get());
  Config& cfg = srv.cfg();
  cfg.Port = std::to_string(srv.port());

  // Binding: pending, then bound.
  std::chrono::steady_clock::time_point t{};
  hub::identitybind::Options bindOpts;
  bindOpts.now = [&] { return t; };
  bindOpts.sleep = [&](milliseconds d) { t += d; return true; };
  hub::identitybind::EnsureBound(cfg, srv.db(), "server-1", "Home", bindOpts);
  ASSERT_EQ(db::ResolveSetting(&srv.db(), "identity_backend_token"), "backend-42");

  // Tunnel: provisioned, the client connects, the public URL publishes the owner's offer.
  test::FakeTunnel fake;
  fake.setPhase(std::string(kPhaseRunning));
  tunnelprovision::Options opts;
  opts.watchPeriod = milliseconds(5);
  opts.factory = fake.factory();
  auto manager = tunnelprovision::Manager::StartManaged(
      cfg, srv.db(), [&](const std::string& url) { hub::ownerinvite::Publish(&srv.db(), cfg, url); }, opts);
  ASSERT_TRUE(test::eventually([&] { return manager->tunnelStatus() == connecttunnel::kStatusConnected; }));
  EXPECT_EQ(fake.configs().at(0).LocalPort, srv.port());
  ASSERT_TRUE(hub.waitFor(StubHub::kOffer, 1));
  const auto published = hub.received(StubHub::kOffer).at(0);
  EXPECT_EQ(published.authorization, "Bearer backend-42");
  const auto offer = boost::json::parse(published.body).at("offer");
  EXPECT_EQ(offer.at("base_url"), "https://box1.tunnel.example.test");
  auto c = srv.client();
  EXPECT_EQ(c.post("/api/pair", boost::json::serialize(boost::json::object{{"code", offer.at("code")}})).status, 201);

  // Update hint.
  c.setBearer(srv.createUserWithToken("member"));
  ASSERT_TRUE(test::eventually([&] { return c.get("/api/update-status").json().at("update_available") == true; }));
  EXPECT_EQ(c.get("/api/update-status").json().at("latest_version"), "0.5.0");

  manager->Stop();
  EXPECT_EQ(fake.stops(), 1);
}

INSTANTIATE_TEST_SUITE_P(Db, HubPath, wl::test::DatabaseKinds(), wl::test::DatabaseKindName());

}  // namespace
}  // namespace wl::tunnel
