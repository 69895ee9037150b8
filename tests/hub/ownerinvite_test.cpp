/*
 * Publishes owner offers to a stub hub and checks both ends: what the hub received and which
 * pairing codes the database holds. An offer goes out only after bindTo() has stored a backend
 * token, and the code inside it is then tried on the server's own pairing route. The suite is
 * repeated for each database kind.
 */
#include "hub/ownerinvite.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <soci/soci.h>

#include "db/database.hpp"
#include "db/settings.hpp"
#include "support/hub_stub.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"

namespace wl::hub {
namespace {

using test::StubHub;

class OwnerOffer : public test::ApiTest {
 protected:
  void configure(Config& cfg) override { cfg.HubURL = hub.baseUrl(); }
  void bindTo(const std::string& token) { db::SaveSetting(server().db(), "identity_backend_token", token); }
  // Counts in the database itself, so a code is seen even if its upload failed.
  long long ownerCodes() {
    db::Session s(server().db());
    long long n = 0;
    s.sql() << "SELECT COUNT(*) FROM pairing_tokens WHERE device_name = 'Owner'", soci::into(n);
    return n;
  }

  StubHub hub;
  test::LogCapture logs;
};

TEST_P(OwnerOffer, PublishesAWorkingMultiUseOfferForThePublicURL) {
  bindTo("backend-7");
  ownerinvite::Publish(&server().db(), server().cfg(), "https://box1.tunnel.example.test");

  const auto got = hub.received(StubHub::kOffer);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].authorization, "Bearer backend-7");
  EXPECT_EQ(got[0].contentType, "application/json");
  const boost::json::object body = boost::json::parse(got[0].body).as_object();
  ASSERT_EQ(body.size(), 1u);
  const boost::json::object& offer = body.at("offer").as_object();  // an object, not a string
  std::vector<std::string> keys;
  for (const auto& kv : offer) keys.emplace_back(kv.key());
  // Boost.JSON keeps members in the order they were parsed, so this checks the order on the wire
  // as well as the set of names.
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "name", "base_url", "code", "expires_at"}));
  EXPECT_EQ(offer.at("v"), 2);
  EXPECT_EQ(offer.at("base_url"), "https://box1.tunnel.example.test");
  EXPECT_EQ(logs.withMsg("ownerinvite: owner offer published").at(0).at("public_url"),
            "https://box1.tunnel.example.test");

  // The code pairs any number of devices.
  const std::string code(offer.at("code").as_string());
  auto c = client();
  EXPECT_EQ(c.post("/api/pair", boost::json::serialize(boost::json::object{{"code", code}})).status, 201);
  // The second use of the same code is the point: a code that worked once would be refused here.
  EXPECT_EQ(c.post("/api/pair", boost::json::serialize(boost::json::object{{"code", code}})).status, 201);
}

// Each of the first four calls lacks one thing: the token, the public URL, the database or the hub
// address.
TEST_P(OwnerOffer, NothingHappensWithoutURLBindingOrHub) {
  ownerinvite::Publish(&server().db(), server().cfg(), "https://x.example.test");  // not bound
  bindTo("backend-7");
  ownerinvite::Publish(&server().db(), server().cfg(), "");
  ownerinvite::Publish(nullptr, server().cfg(), "https://x.example.test");
  server().cfg().HubURL = "";
  ownerinvite::Publish(&server().db(), server().cfg(), "https://x.example.test");  // no hub address
  EXPECT_EQ(hub.count(StubHub::kOffer), 0u);
  // The conditions are checked before a code is made, so a skipped call leaves no stray code
  // behind.
  EXPECT_EQ(ownerCodes(), 0);

  // The stored binding address serves when HUB_URL is empty.
  db::SaveSetting(server().db(), "identity_bind_url", hub.baseUrl());
  // HubURL is still empty and the token still stored, so the saved address alone makes the
  // difference.
  ownerinvite::Publish(&server().db(), server().cfg(), "https://x.example.test");
  EXPECT_EQ(hub.count(StubHub::kOffer), 1u);
}

TEST_P(OwnerOffer, ARefusedUploadLeavesOneUnusedCodeAndAWarning) {
  bindTo("backend-7");
  hub.script(StubHub::kOffer, {StubHub::json(401, R"({"error":"unauthorized"})")});
  ownerinvite::Publish(&server().db(), server().cfg(), "https://box1.tunnel.example.test");
  const auto warned = logs.withMsg("ownerinvite: failed to publish owner offer to the hub");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].at("level"), "WARN");
  EXPECT_EQ(warned[0].at("error"), "unexpected status 401");
  // The code has to exist before the offer that carries it can be sent, so a refused upload leaves
  // it in the table.
  EXPECT_EQ(ownerCodes(), 1);
  EXPECT_TRUE(logs.withMsg("ownerinvite: owner offer published").empty());
}

INSTANTIATE_TEST_SUITE_P(Db, OwnerOffer, test::DatabaseKinds(), test::DatabaseKindName());

}  // namespace
}  // namespace wl::hub
