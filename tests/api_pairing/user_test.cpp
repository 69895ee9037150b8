/*
 * Checks user administration over HTTP: who may create, change, list and delete users, and which
 * refusal each forbidden request gets. Tests create callers with different roles, send tables of
 * requests with their tokens, and insert users directly when they need one without a device.
 * Revoking a device keeps its history, which several tests use to tell a user who once paired from
 * one who never did. Most tables change the database as they go, so the order of their rows
 * matters.
 */
#include "pairing_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

class Users : public PairingApi {};

TEST_P(Users, CreationFollowsTheCallersRole) {
  const auto admin = server().createUser("admin");
  const auto sharer = server().createUser("sharer");
  const auto member = server().createUser("member");
  struct Case {
    const char* name;
    std::string token;
    std::string body;
    int status;
    const char* error;
  };
  // Every request for a@x is refused, so that address stays free and no case fails because of an
  // earlier one. The last case relies on m@x having been created just before it.
  const Case cases[] = {
      {"member", member.token, R"({"email":"a@x"})", 403, "admin or sharer only"},
      {"not json", admin.token, "{", 400, "invalid request body"},
      {"no email", admin.token, R"({"role":"member"})", 400, "email is required"},
      {"bad role", admin.token, R"({"email":"a@x","role":"owner"})", 400, "role must be admin, sharer, or member"},
      {"sharer makes sharer", sharer.token, R"({"email":"a@x","role":"sharer"})", 403, "sharer can only create members"},
      {"admin makes sharer", admin.token, R"({"email":"s@x","role":"sharer","name":"S"})", 201, nullptr},
      {"sharer makes member", sharer.token, R"({"email":"m@x"})", 201, nullptr},
      {"taken address", admin.token, R"({"email":"m@x"})", 409, "user already exists"},
  };
  // One client serves all cases with its token swapped each time; it posts the body as raw text,
  // which the unparsable "{" needs.
  auto c = client();
  for (const auto& tc : cases) {
    c.setBearer(tc.token);
    const auto res = c.post("/api/users", tc.body);
    EXPECT_EQ(res.status, tc.status) << tc.name << ": " << res.body;
    if (tc.error) { EXPECT_EQ(res.json().at("error"), tc.error) << tc.name; }
  }
  // A deactivated holder of the address still blocks it.
  c.setBearer(admin.token);
  const std::string id = text(c.post("/api/users", R"({"email":"d@x"})").json(), "id");
  ASSERT_EQ(c.put("/api/users/" + id, R"({"is_active":false})").status, 200);
  EXPECT_EQ(c.post("/api/users", R"({"email":"d@x"})").status, 409);
}

TEST_P(Users, UpdatesRefuseSelfDemotionAndSharerRole) {
  const auto admin = server().createUser("admin");
  const auto member = server().createUser("member");
  struct Case {
    std::string target, body;
    int status;
    const char* error;
  };
  // Setting your own role to the one you have is no demotion and passes. "sharer" can be given at
  // creation but not by an update, and "is_active" must be a real boolean. The last case changes
  // both fields in one request and is the one read back below.
  const Case cases[] = {
      {admin.id, R"({"role":"admin"})", 200, nullptr},
      {admin.id, R"({"role":"member"})", 400, "cannot deactivate or demote yourself"},
      {admin.id, R"({"is_active":false})", 400, "cannot deactivate or demote yourself"},
      {member.id, R"({"role":"sharer"})", 400, "role must be admin or member"},
      {member.id, R"({})", 400, "nothing to update"},
      {member.id, R"({"is_active":"no"})", 400, "invalid request body"},
      {"00000000-0000-4000-8000-000000000000", R"({"role":"member"})", 404, "user not found"},
      {member.id, R"({"role":"admin","is_active":false})", 200, nullptr},
  };
  for (const auto& c : cases) {
    // The body is parsed here and serialized again by call(), so each one in the table must be
    // valid JSON; "{}" is not null and is still sent.
    const auto res = call("PUT", "/api/users/" + c.target, json::parse(c.body), admin.token);
    EXPECT_EQ(res.status, c.status) << c.body << ": " << res.body;
    if (c.error) { EXPECT_EQ(res.json().at("error"), c.error); }
  }
  db::Session s(server().db());
  const auto changed = model::findUserByID(s, member.id);
  EXPECT_EQ(changed->role, "admin");
  EXPECT_FALSE(changed->is_active);
  // The member now has the admin role but is inactive, so the token fails to authenticate (401)
  // before any role counts.
  EXPECT_EQ(call("PUT", "/api/users/" + admin.id, json::object{{"role", "admin"}}, member.token).status, 401);
}

TEST_P(Users, PaidApiFlagTakesAStrictBoolean) {
  const auto admin = server().createUser("admin");
  const auto member = server().createUser("member");
  const std::string path = "/api/users/" + member.id + "/paid-api";
  // A string, a missing field, a number and a body that is not JSON all get the same message. The
  // client is used directly because call() takes a JSON value and could not send a bare yes.
  for (const std::string body : {R"({"allow":"true"})", R"({})", R"({"allow":1})", "yes"}) {
    const auto res = client().put(path, body, {{"Authorization", "Bearer " + admin.token}});
    EXPECT_EQ(res.status, 400) << body;
    EXPECT_EQ(res.json().at("error"), "invalid request body: allow (bool) required");
  }
  const auto ok = call("PUT", path, json::object{{"allow", true}}, admin.token);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json().at("allow_paid_api"), true);
  EXPECT_EQ(call("PUT", "/api/users/00000000-0000-4000-8000-000000000000/paid-api", json::object{{"allow", false}},
                 admin.token).status,
            404);
  // The member is active and the body valid, so this refusal comes from the role alone.
  EXPECT_EQ(call("PUT", path, json::object{{"allow", true}}, member.token).json().at("code"), "FORBIDDEN");
}

TEST_P(Users, ListShowsPairingStatusAndDirectoryOnlyActivePeople) {
  const auto admin = server().createUser("admin");
  const auto sharer = server().createUser("sharer");
  const auto revoked = server().createUser("member");
  // The user revokes their own device, which leaves an active account with a device in its history
  // but no working token.
  ASSERT_EQ(call("DELETE", "/api/devices/" + revoked.deviceId, nullptr, revoked.token).status, 204);
  std::string pendingId;
  {
    db::Session s(server().db());
    model::User pending;
    pending.email = "p@x";
    // Inserted directly, so this user has no device at all; the id is read after the insert.
    model::insert(s, pending);
    pendingId = pending.id;
    model::update<model::User>(s, sharer.id, {{"is_active", false}});
  }
  const auto list = call("GET", "/api/users", nullptr, admin.token);
  ASSERT_EQ(list.status, 200) << list.body;
  std::map<std::string, json::object> rows;
  const auto listed = list.json();
  // Keyed by id so that the checks do not depend on the order of the list.
  for (const auto& r : listed.at("data").as_array()) rows[text(r, "id")] = r.as_object();
  // Admin, sharer, revoked and pending: the full list keeps the inactive sharer.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[revoked.id].at("has_joined"), false);
  // A revoked device still counts here, although it no longer makes has_joined true.
  EXPECT_EQ(rows[revoked.id].at("device_count"), 1);
  EXPECT_EQ(rows[admin.id].at("has_joined"), true);
  EXPECT_EQ(rows[pendingId].at("device_count"), 0);
  EXPECT_FALSE(rows[pendingId].contains("identity_hash"));
  const auto keys = json::serialize(rows[pendingId]);
  EXPECT_NE(keys.find(R"("updated_at")"), std::string::npos);
  // Comparing positions in the serialized text pins the field order: the pairing status follows
  // the user's own columns.
  EXPECT_LT(keys.find(R"("updated_at")"), keys.find(R"("has_joined")"));

  EXPECT_EQ(call("GET", "/api/users", nullptr, revoked.token).status, 401);
  const auto dir = call("GET", "/api/users/directory", nullptr, admin.token);
  ASSERT_EQ(dir.status, 200);
  EXPECT_EQ(dir.json().at("data").as_array().size(), 3u);  // the inactive sharer is left out
  // A directory entry has just four fields, fewer than a row of the full list.
  EXPECT_EQ(dir.json().at("data").as_array()[0].as_object().size(), 4u);
}

TEST_P(Users, OnlyUsersWhoNeverJoinedCanBeDeleted) {
  const auto admin = server().createUser("admin");
  const auto sharer = server().createUser("sharer");
  const auto revoked = server().createUser("member");
  ASSERT_EQ(call("DELETE", "/api/devices/" + revoked.deviceId, nullptr, revoked.token).status, 204);
  std::string pending, onTrip, otherAdmin;
  {
    db::Session s(server().db());
    // Looping over pointers fills the three ids in one pass, and comparing the pointer picks out
    // the one user who becomes an admin. None of them gets a device, so pairing history cannot be
    // what blocks their deletion.
    for (std::string* id : {&pending, &onTrip, &otherAdmin}) {
      model::User u;
      u.email = crypto::uuidV4() + "@x";
      if (id == &otherAdmin) u.role = "admin";
      model::insert(s, u);
      *id = u.id;
    }
  }
  // This record is not minted; it only holds the trip id for the membership below.
  model::PairingToken share;
  share.trip_id = makeTrip(admin.id);
  {
    db::Session s(server().db());
    model::TripMember m;
    m.trip_id = *share.trip_id;
    m.user_id = onTrip;
    model::insert(s, m);
  }
  // Leaves an unredeemed code for the pending user, which must neither block the deletion nor
  // survive it.
  codeFor(pending);
  struct Case {
    std::string token, target;
    int status;
    const char* error;
  };
  // The order matters: the sharer deletes the pending user, and the admin's repeat then finds
  // nobody. The first case shows that a revoked device still counts as history.
  const Case cases[] = {
      {admin.token, revoked.id, 409,
       "user already has device pairing history, cannot hard-delete — deactivate instead"},
      {admin.token, onTrip, 409,
       "user is already on a group roster or trip membership, cannot hard-delete — deactivate instead"},
      {sharer.token, otherAdmin, 403, "sharer can only manage members"},
      {sharer.token, pending, 204, nullptr},
      {admin.token, pending, 404, "user not found"},
  };
  for (const auto& c : cases) {
    const auto res = call("DELETE", "/api/users/" + c.target, nullptr, c.token);
    EXPECT_EQ(res.status, c.status) << res.body;
    if (c.error) { EXPECT_EQ(res.json().at("error"), c.error); }
  }
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM users WHERE id = ?", {pending}), 0);
  // Deleting the user also removes the code minted above.
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM pairing_tokens WHERE user_id = ?", {pending}), 0);
}

INSTANTIATE_TEST_SUITE_P(Db, Users, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
