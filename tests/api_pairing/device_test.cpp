/*
 * Covers pairing offers and invitations, device listing and revocation, AI seats, and invitations
 * relayed from a hub. Offers contain a code that a new device redeems through `pair`, so many
 * tests issue codes and then redeem them to see which ones still work. Whether an existing session
 * survives is checked by calling `/api/devices` with its token and looking at the status. The
 * offer tests set a public address first, except for the one that checks what happens without it.
 */
#include "pairing_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

constexpr const char* kNoAddress =
    "this backend has no reachable address yet; wait for the connect tunnel or set a custom URL first";

class Devices : public PairingApi {};

// Each of these calls would normally leave a trace: a new user, a pairing token, or signed-out
// devices. The address therefore has to be checked before any of that work starts.
TEST_P(Devices, OfferOperationsNeedAPublicAddressBeforeChangingAnything) {
  const auto admin = server().createUser("admin");
  const auto member = server().createUser("member");
  // Counted after the two users are created, so that a user added by the member invitation would
  // show up as a difference.
  const long long users = countRows("SELECT COUNT(*) FROM users");
  const std::pair<std::string, json::value> calls[] = {
      {"/api/pairing/offer", json::object{}},
      {"/api/pairing/member-invite", json::object{{"name", "New"}}},
      {"/api/users/" + member.id + "/invite", nullptr},
      {"/api/users/" + member.id + "/reset-invite", nullptr},
  };
  for (const auto& [path, body] : calls) {
    const auto res = call("POST", path, body, admin.token);
    EXPECT_EQ(res.status, 409) << path;
    EXPECT_EQ(res.json().at("error"), kNoAddress) << path;
  }
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM users"), users);
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM pairing_tokens"), 0);
  EXPECT_EQ(call("GET", "/api/devices", nullptr, member.token).status, 200);  // reset did not run
}

TEST_P(Devices, OfferLinkCarriesAWorkingCode) {
  setPublicAddress("https://home.example");
  server().cfg().setWorkspaceName("Casa");
  const auto member = server().createUser("member");
  const auto res = call("POST", "/api/pairing/offer", json::object{{"name", "Tab"}, {"user_id", member.id}}, member.token);
  ASSERT_EQ(res.status, 200) << res.body;
  const auto body = res.json().as_object();
  const std::string link = text(body, "url2");
  // `rfind` with position 0 tests for a prefix. The offer sits after the `#`, a part of the URL
  // that browsers do not send to the server.
  EXPECT_EQ(link.rfind("https://home.example/pair#offer2=", 0), 0u) << link;
  const auto offer = offerOf(link);
  EXPECT_EQ(offer, body.at("offer2").as_object());
  // Comparing the serialized text also fixes the order of the keys, which the object comparison
  // above ignores.
  EXPECT_EQ(json::serialize(offer).rfind(R"({"v":2,"name":"Casa","base_url":"https://home.example","code":")", 0), 0u)
      << json::serialize(offer);
  EXPECT_EQ(text(offer, "code").size(), 43u);
  const auto expires = parseTimestamp(text(offer, "expires_at"));
  ASSERT_TRUE(expires);
  // Seven days is 604800 seconds. The 120 seconds of slack cover the time between issuing the
  // offer and this check.
  EXPECT_NEAR(std::chrono::duration<double>(*expires - now()).count(), 7 * 24 * 3600, 120);

  // Redeeming the code is the real proof: the new device must belong to the member the offer was
  // made for.
  const auto paired = pair({{"code", offer.at("code")}});
  ASSERT_EQ(paired.status, 201) << paired.body;
  EXPECT_EQ(paired.json().at("user").at("id"), json::value(member.id));
  EXPECT_EQ(paired.json().at("backend").at("name"), "Casa");
}

TEST_P(Devices, OffersForOthersAreForAdminsOnly) {
  setPublicAddress("https://h");
  const auto admin = server().createUser("admin");
  const auto sharer = server().createUser("sharer");
  const auto member = server().createUser("member");
  const auto gone = server().createUser("member");
  {
    db::Session s(server().db());
    // The user is deactivated directly in the database, so the account still exists and only its
    // active flag can cause the refusal below.
    model::update<model::User>(s, gone.id, {{"is_active", false}});
  }
  struct Case {
    std::string token, target;
    int status;
    const char* error;
  };
  // A sharer may not create an offer for somebody else, not even for a plain member, although
  // member invitations are open to sharers. Inactive and unknown targets get the same 404 message.
  // A null `error` marks a case that should succeed.
  const Case cases[] = {
      {sharer.token, member.id, 403, "only admin can create pairing offers for other members"},
      {member.token, admin.id, 403, "only admin can create pairing offers for other members"},
      {admin.token, gone.id, 404, "target user not found or inactive"},
      {admin.token, "not-a-user", 404, "target user not found or inactive"},
      {admin.token, member.id, 200, nullptr},
  };
  for (const auto& c : cases) {
    const auto res = call("POST", "/api/pairing/offer", json::object{{"user_id", c.target}}, c.token);
    EXPECT_EQ(res.status, c.status) << res.body;
    if (c.error) { EXPECT_EQ(res.json().at("error"), c.error); }
  }
  // A body that is not JSON counts as empty: an offer for the caller.
  EXPECT_EQ(client().post("/api/pairing/offer", "garbage", {{"Authorization", "Bearer " + member.token}}).status, 200);
}

TEST_P(Devices, MemberInvitesReuseTheHashHolder) {
  setPublicAddress("https://h");
  const auto admin = server().createUser("admin");
  const auto sharer = server().createUser("sharer");
  const auto member = server().createUser("member");
  EXPECT_EQ(call("POST", "/api/pairing/member-invite", json::object{}, member.token).status, 403);

  // The hash is sent with spaces here and without them in the next call, and both must lead to the
  // same user. Each call still issues its own code.
  const auto first = call("POST", "/api/pairing/member-invite", json::object{{"name", "Kim"}, {"identity_hash", " h1 "}}, sharer.token);
  const auto second = call("POST", "/api/pairing/member-invite", json::object{{"identity_hash", "h1"}}, admin.token);
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(first.json().at("user_id"), second.json().at("user_id"));
  EXPECT_NE(first.json().at("offer2").at("code"), second.json().at("offer2").at("code"));
  // Without a hash there is nothing to match, so a new user is created.
  const auto noHash = call("POST", "/api/pairing/member-invite", json::object{}, admin.token);
  EXPECT_NE(noHash.json().at("user_id"), first.json().at("user_id"));

  // The hash now belongs to an admin: a sharer may not invite that person.
  {
    // Raises the role directly in the database. The block closes this session before the next
    // request is made.
    db::Session s(server().db());
    model::update<model::User>(s, text(first.json(), "user_id"), {{"role", "admin"}});
  }
  // Sends a new name along with the hash, so that the check on the name below can show that a
  // refused invitation changes nothing on the existing user.
  const auto refused = call("POST", "/api/pairing/member-invite", json::object{{"name", "Renamed"}, {"identity_hash", "h1"}}, sharer.token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json().at("error"), "sharer can only manage members");
  db::Session s(server().db());
  EXPECT_EQ(model::findUserByID(s, text(first.json(), "user_id"))->name, "Kim");

  // Both earlier codes still pair.
  EXPECT_EQ(pair({{"code", first.json().at("offer2").at("code")}}).status, 201);
  EXPECT_EQ(pair({{"code", second.json().at("offer2").at("code")}}).status, 201);
}

TEST_P(Devices, ReissueAndResetFollowTheManagerRules) {
  setPublicAddress("https://h");
  const auto admin = server().createUser("admin");
  const auto sharer = server().createUser("sharer");
  const auto member = server().createUser("member");
  const auto otherAdmin = server().createUser("admin");
  struct Case {
    std::string token, target, action;
    int status;
    const char* error;
  };
  // A member may not even reissue an invitation for their own account. The sharer is refused for
  // an admin but accepted for a member.
  const Case cases[] = {
      {member.token, member.id, "invite", 403, "admin or sharer only"},
      {sharer.token, otherAdmin.id, "reset-invite", 403, "sharer can only manage members"},
      {admin.token, "00000000-0000-4000-8000-000000000000", "invite", 404, "user not found"},
      {sharer.token, member.id, "invite", 200, nullptr},
  };
  for (const auto& c : cases) {
    const auto res = call("POST", "/api/users/" + c.target + "/" + c.action, nullptr, c.token);
    EXPECT_EQ(res.status, c.status) << c.action << " " << res.body;
    if (c.error) { EXPECT_EQ(res.json().at("error"), c.error); }
  }

  const std::string old = codeFor(member.id);
  const auto reissued = call("POST", "/api/users/" + member.id + "/invite", nullptr, admin.token);
  ASSERT_EQ(reissued.status, 200);
  EXPECT_EQ(reissued.json().at("user_id"), json::value(member.id));
  // Reissuing cancels the earlier code but leaves paired devices signed in, as the next check
  // shows.
  EXPECT_EQ(pair({{"code", old}}).status, 400);
  EXPECT_EQ(call("GET", "/api/devices", nullptr, member.token).status, 200);

  // Resetting goes further: it signs out the user's devices and also cancels the code just
  // reissued. Only the code in the reset reply can still be redeemed.
  const auto reset = call("POST", "/api/users/" + member.id + "/reset-invite", nullptr, admin.token);
  ASSERT_EQ(reset.status, 200);
  EXPECT_EQ(call("GET", "/api/devices", nullptr, member.token).status, 401);
  EXPECT_EQ(pair({{"code", reissued.json().at("offer2").at("code")}}).status, 400);
  EXPECT_EQ(pair({{"code", reset.json().at("offer2").at("code")}}).status, 201);

  // An admin resetting themselves loses the device making the request.
  EXPECT_EQ(call("POST", "/api/users/" + admin.id + "/reset-invite", nullptr, admin.token).status, 200);
  EXPECT_EQ(call("GET", "/api/devices", nullptr, admin.token).status, 401);
}

TEST_P(Devices, AiSeatsAreIssuedOnlyFromHumanDevices) {
  const auto u = server().createUser("member");
  // The AI device belongs to the same user as the human one, so the refusal depends on the kind of
  // device making the request and not on the user's role.
  const std::string aiToken = server().addDeviceToken(u.id, "mcp");
  const auto refused = call("POST", "/api/mcp-devices", json::object{}, aiToken);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json().at("error"), "an AI identity cannot issue another AI seat");

  // With no body at all the seat gets the default name "AI". A given name is trimmed, as the last
  // check shows.
  const auto seat = call("POST", "/api/mcp-devices", nullptr, u.token);
  ASSERT_EQ(seat.status, 201) << seat.body;
  EXPECT_EQ(seat.json().at("name"), "AI");
  EXPECT_EQ(seat.json().at("kind"), "mcp");
  const std::string token = text(seat.json(), "device_token");
  EXPECT_EQ(call("GET", "/api/devices", nullptr, token).status, 200);
  EXPECT_EQ(call("POST", "/api/mcp-devices", json::object{{"name", " Claude "}}, u.token).json().at("name"), "Claude");
}

TEST_P(Devices, ListingAndRevocationAreScopedToTheOwner) {
  const auto admin = server().createUser("admin");
  const auto alice = server().createUser("member");
  const auto bob = server().createUser("member");
  const auto own = call("GET", "/api/devices", nullptr, alice.token);
  ASSERT_EQ(own.status, 200);
  ASSERT_TRUE(own.json().is_array());
  ASSERT_EQ(own.json().as_array().size(), 1u);
  EXPECT_FALSE(own.json().as_array()[0].as_object().contains("token_hash"));
  // The admin sees the devices of all three users, one each, while a member sees only their own.
  EXPECT_EQ(call("GET", "/api/devices", nullptr, admin.token).json().as_array().size(), 3u);

  struct Case {
    std::string token, device;
    int status;
  };
  // The cases run in this order and build on each other: bob's device can be revoked once, and the
  // repeat is a 404. A member who names someone else's device gets the same 404 as for an unknown
  // id, so the reply does not reveal that it exists.
  const Case cases[] = {
      {alice.token, bob.deviceId, 404},   // someone else's
      {alice.token, "nope", 404},
      {admin.token, bob.deviceId, 204},   // admins may revoke any
      {admin.token, bob.deviceId, 404},   // already revoked
      {alice.token, alice.deviceId, 204},
  };
  for (const auto& c : cases) EXPECT_EQ(call("DELETE", "/api/devices/" + c.device, nullptr, c.token).status, c.status);
  // Two of the three devices were revoked, which leaves the admin's own.
  EXPECT_EQ(call("GET", "/api/devices", nullptr, admin.token).json().as_array().size(), 1u);
}

TEST_P(Devices, RelayedInvitesAreStoredPerHubId) {
  const auto u = server().createUser("member");
  const auto other = server().createUser("member");
  struct Case {
    std::string body;
    int status;
    const char* error;
  };
  // A blank id counts as missing. The last two cases name the same invitation, since " hub-1 " is
  // trimmed, so the later one must replace the token and label instead of adding a second entry.
  const Case cases[] = {
      {"nope", 400, "invalid body"},
      {R"({"invite_id":" ","token":"t"})", 400, "invite_id and token are required"},
      {R"({"invite_id":"hub-1","token":"first","label":"a@x"})", 200, nullptr},
      {R"({"invite_id":" hub-1 ","token":"second","label":" b@x "})", 200, nullptr},
  };
  // One client with a fixed token sends the bodies as raw text, which allows a body that is not
  // JSON.
  auto c = client();
  c.setBearer(u.token);
  for (const auto& tc : cases) {
    const auto res = c.post("/api/invites/token", tc.body);
    EXPECT_EQ(res.status, tc.status) << res.body;
    if (tc.error) {
      EXPECT_EQ(res.json().at("error"), tc.error);
    } else {
      EXPECT_EQ(res.body, R"({"ok":true})");
    }
  }
  const auto list = c.get("/api/invites/tokens").json().at("data").as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("hub_invite_id"), "hub-1");
  EXPECT_EQ(list[0].at("token"), "second");
  EXPECT_EQ(list[0].at("label"), "b@x");
  EXPECT_EQ(call("GET", "/api/invites/tokens", nullptr, other.token).body, R"({"data":[]})");

  // Another user cannot take the sender's invitation over.
  auto o = client();
  o.setBearer(other.token);
  // The id is already held by the first user, so storing it again is a conflict, not an update.
  // The checks below confirm that the owner's token is unchanged and that the other user's list
  // stays empty.
  const auto stolen = o.post("/api/invites/token", R"({"invite_id":"hub-1","token":"mine"})");
  EXPECT_EQ(stolen.status, 409) << stolen.body;
  EXPECT_EQ(stolen.json().at("error"), "this invite belongs to another user");
  EXPECT_EQ(c.get("/api/invites/tokens").json().at("data").as_array().at(0).at("token"), "second");
  EXPECT_EQ(call("GET", "/api/invites/tokens", nullptr, other.token).body, R"({"data":[]})");
}

INSTANTIATE_TEST_SUITE_P(Db, Devices, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
