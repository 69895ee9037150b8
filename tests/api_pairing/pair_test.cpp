/*
 * Sends requests to POST /api/pair on a test server and checks both the answer and the rows left
 * in the database. Codes are minted straight into the database through the fixture and redeemed
 * with pair(), or with a raw client where the body is malformed or one client must send several
 * requests. A returned device token is then used as a bearer token to see what it gives access to.
 * Each user made by createUser already owns one device, so the device totals below start from that
 * row.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "pairing_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

// An idempotency key is 64 hex digits; 63 digits, or a 'z' among them, is refused below. Two
// distinct keys stand for two different clients.
const std::string kKeyA(64, 'a');
const std::string kKeyB(64, 'b');

class Pair : public PairingApi {};

TEST_P(Pair, RequestsAreCheckedBeforeTheCodeIsLookedUp) {
  const auto owner = server().createUser("admin");
  // This code is valid, so the two bad-key cases can fail only because of the key. If the key were
  // checked after redemption, they would leave a device behind and the count at the end would be
  // 2.
  const std::string code = codeFor(owner.id);
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* error;
  };
  // The two bad keys isolate one fault each: 63 'a's are hex but too short, while 63 'a's plus 'z'
  // have the right length but a wrong digit.
  const Case cases[] = {
      {"not json", "code=abc", 400, "invalid request body"},
      {"array", "[1]", 400, "invalid request body"},
      {"no code", R"({"device_name":"x"})", 400, "code is required"},
      {"blank code", R"({"code":"   "})", 400, "code is required"},
      {"63-digit key", R"({"code":")" + code + R"(","idempotency_key":")" + std::string(63, 'a') + "\"}", 400,
       "invalid idempotency_key"},
      {"non-hex key", R"({"code":")" + code + R"(","idempotency_key":")" + std::string(63, 'a') + "z\"}", 400,
       "invalid idempotency_key"},
      {"unknown code", R"({"code":"nope"})", 400, "invalid or expired code"},
  };
  // The table sends seven requests, which stays under the ten that are let through before a 429.
  auto c = client();
  for (const auto& tc : cases) {
    const auto res = c.post("/api/pair", tc.body);
    EXPECT_EQ(res.status, tc.status) << tc.name << ": " << res.body;
    EXPECT_EQ(res.json().at("error"), tc.error) << tc.name;
  }
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM device_tokens"), 1);  // only the fixture's device
}

TEST_P(Pair, PairedDeviceActsAsTheCodesUser) {
  const auto owner = server().createUser("admin");
  // The spaces around the code and the name must be trimmed: the code still has to match, and the
  // device is later looked up as "Phone".
  const auto res = pair({{"code", " " + codeFor(owner.id) + " "}, {"device_name", " Phone "}});
  ASSERT_EQ(res.status, 201) << res.body;
  // Checked on the raw text because a parsed object would not show that device_token comes first
  // in the body; position 0 also pins the "wld_" prefix of the token.
  EXPECT_EQ(res.body.find(R"({"device_token":"wld_)"), 0u) << res.body;
  const auto body = res.json();
  EXPECT_EQ(body.at("user").at("id"), json::value(owner.id));
  EXPECT_EQ(body.at("user").at("role"), "admin");
  EXPECT_TRUE(body.at("backend").at("name").is_string());

  // Listing with the token just issued proves that it authenticates. The user also has the device
  // from createUser, so the list is searched by name and not by position.
  const auto devices = call("GET", "/api/devices", nullptr, text(body, "device_token"));
  ASSERT_EQ(devices.status, 200) << devices.body;
  bool named = false;
  const auto list = devices.json();
  for (const auto& d : list.as_array()) named |= d.at("name") == "Phone" && d.at("kind") == "user";
  EXPECT_TRUE(named) << devices.body;
}

TEST_P(Pair, RefusedCodesCreateNothing) {
  const auto owner = server().createUser("admin");
  const auto inactive = server().createUser("member");
  {
    db::Session s(server().db());
    model::update<model::User>(s, inactive.id, {{"is_active", false}});
  }
  model::PairingToken expired;
  expired.user_id = owner.id;
  // A set expiry is kept by mintCode, which fills in an hour from now only when the field is left
  // at its default.
  expired.expires_at = now() - std::chrono::seconds(1);
  model::PairingToken used;
  used.user_id = owner.id;
  // The expiry stays at its default and becomes an hour from now, so the earlier use is the only
  // reason left to refuse this code.
  used.used_at = now();
  model::PairingToken orphan;  // neither user nor trip
  // All four reasons must give the same error text, so a caller cannot tell an expired code from a
  // used one or from one of an inactive user.
  const std::string codes[] = {mintCode(expired), mintCode(used), codeFor(inactive.id), mintCode(orphan)};
  // Counted after the users and codes are set up, so any difference at the end comes from the
  // pairing attempts.
  const long long devicesBefore = countRows("SELECT COUNT(*) FROM device_tokens");
  const long long usersBefore = countRows("SELECT COUNT(*) FROM users");
  for (const auto& code : codes) {
    const auto res = pair({{"code", code}, {"idempotency_key", kKeyA}});
    EXPECT_EQ(res.status, 400) << res.body;
    EXPECT_EQ(res.json().at("error"), "invalid or expired code");
  }
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM device_tokens"), devicesBefore);
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM users"), usersBefore);
}

TEST_P(Pair, SingleUseCodesReplayOnlyForTheirKey) {
  const auto owner = server().createUser("member");
  // Uppercase hex digits are accepted in a key too.
  const std::string upper(64, 'C');
  const std::string code = codeFor(owner.id);
  const auto first = pair({{"code", code}, {"idempotency_key", upper}});
  ASSERT_EQ(first.status, 201) << first.body;
  // A repeat with the same key answers 200 with the same token, while 201 is kept for a pairing
  // that creates a device. This lets a client that lost the first answer retry.
  const auto again = pair({{"code", code}, {"idempotency_key", upper}});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json().at("device_token"), first.json().at("device_token"));
  EXPECT_EQ(pair({{"code", code}, {"idempotency_key", kKeyB}}).status, 400);
  EXPECT_EQ(pair({{"code", code}}).status, 400);

  // Without a key there is nothing to match a retry against, so the second attempt is refused even
  // though it is identical.
  const std::string keyless = codeFor(owner.id);
  EXPECT_EQ(pair({{"code", keyless}}).status, 201);
  EXPECT_EQ(pair({{"code", keyless}}).status, 400);
}

TEST_P(Pair, RevokedDeviceReplaysButCannotAuthenticate) {
  const auto owner = server().createUser("member");
  const std::string code = codeFor(owner.id);
  const auto first = pair({{"code", code}, {"idempotency_key", kKeyA}});
  ASSERT_EQ(first.status, 201) << first.body;
  const std::string token = text(first.json(), "device_token");
  // The array is copied out because the response it comes from is a temporary that ends with this
  // statement.
  const auto devices = call("GET", "/api/devices", nullptr, token).json().as_array();
  std::string id;
  for (const auto& d : devices) {
    // The pairing sent no device_name, so its device carries the fallback name "Device".
    if (d.at("name") == "Device") id = text(d, "id");
  }
  ASSERT_FALSE(id.empty());
  // Revoked with the owner's own token, which belongs to another device and so is unaffected.
  ASSERT_EQ(call("DELETE", "/api/devices/" + id, nullptr, owner.token).status, 204);

  // The replay still returns the original token after the revocation. It restores no access, since
  // the token is turned away with 401 when it is used.
  const auto retry = pair({{"code", code}, {"idempotency_key", kKeyA}});
  EXPECT_EQ(retry.status, 200) << retry.body;
  EXPECT_EQ(text(retry.json(), "device_token"), token);
  EXPECT_EQ(call("GET", "/api/devices", nullptr, token).status, 401);
}

TEST_P(Pair, MultiUseCodesMakeOneDevicePerKey) {
  const auto owner = server().createUser("admin");
  const std::string code = codeFor(owner.id, /*multiUse=*/true);
  const auto a1 = pair({{"code", code}, {"idempotency_key", kKeyA}});
  const auto a2 = pair({{"code", code}, {"idempotency_key", kKeyA}});
  const auto b = pair({{"code", code}, {"idempotency_key", kKeyB}});
  const auto keyless = pair({{"code", code}});
  EXPECT_EQ(a1.status, 201);
  EXPECT_EQ(a2.status, 200);
  EXPECT_EQ(b.status, 201);
  EXPECT_EQ(keyless.status, 201);
  EXPECT_EQ(a1.json().at("device_token"), a2.json().at("device_token"));
  EXPECT_NE(a1.json().at("device_token"), b.json().at("device_token"));
  // One device comes from createUser and three from a1, b and the keyless request; a2 is a replay
  // and adds none.
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM device_tokens WHERE user_id = ?", {owner.id}), 1 + 3);
  // Redeeming a multi-use code leaves used_at empty, unlike a single-use one.
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM pairing_tokens WHERE used_at IS NULL"), 1);
}

TEST_P(Pair, ShareCodesMakeAMemberWithASafeRole) {
  const auto sharer = server().createUser("member");
  const std::string trip = makeTrip(sharer.id);
  struct Case {
    const char* tripRole;
    const char* invitee;
    const char* deviceName;
    const char* wantRole;
    const char* wantUser;
    const char* wantDevice;
  };
  // Only an exact role is taken over: "admin" and "Editor" both become "viewer". The user's name
  // is the invitee, else the device name, else "Invitee", with blanks counting as empty. In the
  // second case " Tablet " is trimmed and names both the user and the device.
  const Case cases[] = {
      {"editor", "Ann", "Phone", "editor", "Ann", "Phone"},
      {"admin", "", " Tablet ", "viewer", "Tablet", "Tablet"},
      {"", "", " ", "viewer", "Invitee", "Device"},
      {"Editor", "  ", "", "viewer", "Invitee", "Device"},
  };
  for (const auto& c : cases) {
    // Only the trip is set and no user, which makes this a share code: redeeming it creates a new
    // user.
    model::PairingToken t;
    t.trip_id = trip;
    t.trip_role = c.tripRole;
    t.invitee_name = c.invitee;
    const auto res = pair({{"code", mintCode(t)}, {"device_name", c.deviceName}});
    ASSERT_EQ(res.status, 201) << c.tripRole << ": " << res.body;
    const auto user = res.json().at("user");
    EXPECT_EQ(user.at("name"), c.wantUser);
    // The account role stays "member" whatever trip_role says, even "admin".
    EXPECT_EQ(user.at("role"), "member");
    const std::string uid = text(user, "id");
    db::Session s(server().db());
    const auto m = model::selectOne<model::TripMember>(s, {.where = "user_id = ?", .params = {uid}});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->trip_id, trip);
    EXPECT_EQ(m->role, c.wantRole) << "trip_role '" << c.tripRole << "'";
    const auto d = model::selectOne<model::DeviceToken>(s, {.where = "user_id = ?", .params = {uid}});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, c.wantDevice);
  }
}

// Racing requests on one single-use code: exactly one wins; the losers leave no user,
// membership or device behind.
TEST_P(Pair, RacingPairingsOnOneCodeHaveOneWinner) {
  const auto sharer = server().createUser("member");
  model::PairingToken t;
  t.trip_id = makeTrip(sharer.id);
  t.trip_role = "editor";
  const std::string code = mintCode(t);
  const long long usersBefore = countRows("SELECT COUNT(*) FROM users");

  constexpr int kRacers = 8;
  // Start gate: each thread builds its client and body first, then counts itself in and yields
  // until all eight are there, so the posts overlap as much as possible.
  std::atomic<int> ready{0};
  // Sized up front so that each thread writes its own element without a lock or a reallocation;
  // the results are read only after the joins.
  std::vector<int> statuses(kRacers);
  std::vector<std::thread> racers;
  for (int i = 0; i < kRacers; ++i) {
    // The index is captured by value because the loop goes on changing it, while the other locals
    // are shared by reference and outlive the joined threads.
    racers.emplace_back([&, i] {
      auto c = client();
      const std::string body = json::serialize(json::object{{"code", code}});
      ++ready;
      while (ready.load() < kRacers) std::this_thread::yield();
      statuses[i] = c.post("/api/pair", body).status;
    });
  }
  for (auto& r : racers) r.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
  // Together with the single 201 this accounts for all eight answers, so a 429 or a server error
  // in any thread fails the test.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), kRacers - 1);
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM users"), usersBefore + 1);
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM trip_members WHERE trip_id = ?", {t.trip_id.value()}), 1);
  // The sharer's own device plus the winner's.
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM device_tokens"), 1 + 1);
}

TEST_P(Pair, EleventhRequestWithinAMinuteIsLimited) {
  const auto owner = server().createUser("admin");
  const std::string code = codeFor(owner.id, /*multiUse=*/true);
  auto c = client();
  // These bodies carry no code and pair nothing, yet they count towards the limit.
  for (int i = 0; i < 10; ++i) EXPECT_NE(c.post("/api/pair", "{}").status, 429) << i;
  // The code is valid and multi-use, so only the limit can refuse this request; the device count
  // below confirms that nothing was created.
  const auto limited = c.post("/api/pair", json::serialize(json::object{{"code", code}}));
  EXPECT_EQ(limited.status, 429) << limited.body;
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM device_tokens WHERE user_id = ?", {owner.id}), 1);
}

INSTANTIATE_TEST_SUITE_P(Db, Pair, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
