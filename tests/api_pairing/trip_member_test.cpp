/*
 * Covers inviting, listing and removing trip members, and share links that let a new person join
 * by pairing. SetUp gives each test an owner with a trip, and ownerCall sends requests below that
 * trip as the owner. Share links need a public address first, and the code in the offer they
 * return is redeemed through pair(), after which the member list shows the new person. Other
 * users' tokens go through call() to check what outsiders and viewers may do.
 */
#include "pairing_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

class TripMembers : public PairingApi {
 protected:
  void SetUp() override {
    // The base runs first because the next lines already use the server, and the owner must exist
    // before makeTrip can refer to it.
    PairingApi::SetUp();
    owner = server().createUser("member");
    trip = makeTrip(owner.id);
  }
  // The path is relative to the trip, so "/members" becomes "/api/trips/<trip>/members".
  HttpResult ownerCall(const std::string& method, const std::string& path, const json::value& body = nullptr) {
    return call(method, "/api/trips/" + trip + path, body, owner.token);
  }
  TestUser owner;
  std::string trip;
};

TEST_P(TripMembers, InvitesCreateUsersOnceAndMembershipsOnce) {
  struct Case {
    json::value body;
    int status;
    const char* error;
  };
  // The order matters: the third case creates the membership that the fourth collides with. The
  // refused repeat asks for "editor" but must not change the role, which is still the default
  // "viewer" in the list below.
  const Case cases[] = {
      {json::object{{"role", "editor"}}, 400, "email is required"},
      {json::object{{"email", "a@x"}, {"role", "owner"}}, 400, "role must be editor or viewer"},
      {json::object{{"email", "a@x"}}, 201, nullptr},
      {json::object{{"email", "a@x"}, {"role", "editor"}}, 409, "this user has already been invited to this trip"},
  };
  for (const auto& c : cases) {
    const auto res = ownerCall("POST", "/members", c.body);
    EXPECT_EQ(res.status, c.status) << res.body;
    if (c.error) { EXPECT_EQ(res.json().at("error"), c.error); }
  }
  const auto otherTrip = makeTrip(owner.id);
  // The same address on a second trip is a new membership but not a new user, hence 201 with
  // is_new_guest false.
  const auto again = call("POST", "/api/trips/" + otherTrip + "/members", json::object{{"email", "a@x"}, {"role", "editor"}}, owner.token);
  ASSERT_EQ(again.status, 201);
  EXPECT_EQ(again.json().at("is_new_guest"), false);
  EXPECT_EQ(again.json().at("role"), "editor");

  const auto list = ownerCall("GET", "/members");
  ASSERT_EQ(list.status, 200);
  const auto rows = list.json().at("data").as_array();
  ASSERT_EQ(rows.size(), 1u);  // the group member is not listed
  // Compared as serialized text to pin "id" as the first field of a row.
  EXPECT_EQ(json::serialize(rows[0]).rfind(R"({"id":")", 0), 0u);
  EXPECT_EQ(rows[0].at("email"), "a@x");
  EXPECT_EQ(rows[0].at("role"), "viewer");
  const std::string uid = text(rows[0], "user_id");

  const auto outsider = server().createUser("member");
  // An outsider gets 404 and not 403, so the answer does not reveal that the trip exists.
  EXPECT_EQ(call("GET", "/api/trips/" + trip + "/members", nullptr, outsider.token).status, 404);
  EXPECT_EQ(ownerCall("DELETE", "/members/" + outsider.id).status, 404);
  EXPECT_EQ(ownerCall("DELETE", "/members/" + uid).status, 204);
  EXPECT_EQ(ownerCall("GET", "/members").body, R"({"data":[]})");
}

TEST_P(TripMembers, ShareLinksNeedAnAddressAndHonourTheirLifetime) {
  const auto refused = ownerCall("POST", "/share", json::object{});
  EXPECT_EQ(refused.status, 409);
  // The request is refused before a code is minted, so no unusable code stays in the table.
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM pairing_tokens"), 0);
  // There is still no address here, yet the answer is 400 and not 409: the role is checked first.
  EXPECT_EQ(ownerCall("POST", "/share", json::object{{"role", "admin"}}).status, 400);

  setPublicAddress("https://h");
  struct Case {
    json::value body;
    double lifetimeSeconds;
  };
  // A ttl of 0 means the same as none, seven days or 604800 seconds; 30 minutes gives 1800.
  const Case cases[] = {
      {json::object{}, 7 * 24 * 3600},
      {json::object{{"ttl_minutes", 0}}, 7 * 24 * 3600},
      {json::object{{"ttl_minutes", 30}, {"role", "editor"}, {"name", " Kai "}}, 30 * 60},
  };
  for (const auto& c : cases) {
    const auto res = ownerCall("POST", "/share", c.body);
    ASSERT_EQ(res.status, 200) << res.body;
    const auto offer = offerOf(text(res.json(), "url2"));
    const auto expires = parseTimestamp(text(offer, "expires_at"));
    ASSERT_TRUE(expires);
    // The expiry is read from the offer inside the link and compared with the current time, so 120
    // seconds are allowed for the request and rounding.
    EXPECT_NEAR(std::chrono::duration<double>(*expires - now()).count(), c.lifetimeSeconds, 120);
  }
  // The last link pairs once, as an editor named by the link.
  const auto shared = ownerCall("POST", "/share", json::object{{"ttl_minutes", 30}, {"role", "editor"}, {"name", " Kai "}});
  const std::string code = text(shared.json().at("offer2"), "code");
  const auto paired = pair({{"code", code}});
  ASSERT_EQ(paired.status, 201) << paired.body;
  EXPECT_EQ(paired.json().at("user").at("name"), "Kai");
  EXPECT_EQ(pair({{"code", code}}).status, 400);
  const auto rows = ownerCall("GET", "/members").json().at("data").as_array();
  // Four links were created but only one was redeemed: a link alone adds no member.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("role"), "editor");
  EXPECT_EQ(rows[0].at("name"), "Kai");
  // The share recipient holds a device now, so it cannot be hard-deleted.
  const auto admin = server().createUser("admin");
  EXPECT_EQ(call("DELETE", "/api/users/" + text(rows[0], "user_id"), nullptr, admin.token).status, 409);
}

TEST_P(TripMembers, ViewersCannotChangeMembership) {
  const auto viewer = server().createUser("member");
  // Invited without a role, so this existing user becomes a viewer.
  ASSERT_EQ(ownerCall("POST", "/members", json::object{{"email", viewer.email}}).status, 201);
  // With an address set, the share request cannot be refused for the lack of one, which leaves the
  // viewer role as the reason.
  setPublicAddress("https://h");
  const std::pair<std::string, std::string> calls[] = {
      {"POST", "/members"}, {"POST", "/share"}, {"DELETE", "/members/" + owner.id}};
  for (const auto& [method, path] : calls) {
    const auto res = call(method, "/api/trips/" + trip + path, json::object{{"email", "z@x"}}, viewer.token);
    EXPECT_EQ(res.status, 403) << method << " " << path;
    EXPECT_EQ(res.json().at("error"), "viewers cannot edit this trip");
  }
  // Viewers may still read the list.
  EXPECT_EQ(call("GET", "/api/trips/" + trip + "/members", nullptr, viewer.token).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Db, TripMembers, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
