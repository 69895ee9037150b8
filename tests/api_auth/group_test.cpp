/*
 * Drives the group routes over HTTP: creating, listing, managing the roster, deleting and posting
 * messages. Groups are created through the API, while states such as an inactive user, a renamed
 * owner or back-dated messages are written straight to the server's database. Several tests send a
 * table of requests and compare status and error text as one string, then read the outcome back
 * through the API or with SQL counts. A group that the caller may not see or manage answers 404,
 * as if it did not exist.
 */
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <boost/json.hpp>

#include "core/time.hpp"
#include "db/database.hpp"
#include "model/group.hpp"
#include "model/trip.hpp"
#include "support/test_server.hpp"

namespace wl {
namespace {

namespace json = boost::json;
using test::HeaderList;

HeaderList bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

class Groups : public test::ApiTest {
 protected:
  // Creates a group through the API as `creator`; returns its id.
  std::string create(const test::TestUser& creator, const std::string& name = "Family") {
    const auto res = client().post("/api/groups", json::serialize(json::object{{"name", name}}),
                                   bearer(creator.token));
    // ASSERT_EQ needs a void function, so a failed creation is only recorded here; reading id from
    // an error body below then throws and ends the test.
    EXPECT_EQ(res.status, 201) << res.body;
    return std::string(res.json().at("id").as_string());
  }
  // Leaves the status unchecked, because callers use it for accepted and refused additions alike.
  test::HttpResult addMember(const test::TestUser& by, const std::string& group, const std::string& userId) {
    return client().post("/api/groups/" + group + "/members",
                         json::serialize(json::object{{"user_id", userId}}), bearer(by.token));
  }
  void rename(const test::TestUser& u, const std::string& name) {
    db::Session s(server().db());
    s.sql() << "UPDATE users SET name = :n WHERE id = :id", soci::use(name), soci::use(u.id);
  }
  // Joins status and message into one comparable string, such as "403 admin only". It throws on a
  // body without an error text, so it suits refusals only.
  static std::string error(const test::HttpResult& r) {
    return std::to_string(r.status) + " " + std::string(r.json().at("error").as_string());
  }
};

TEST_P(Groups, CreatorBecomesOwnerAndSeesTheGroup) {
  const auto sharer = server().createUser("sharer");
  const auto member = server().createUser("member");
  auto http = client();

  // The blanks around the name are there to be trimmed: plain "Hikers" is expected back.
  const auto created = http.post("/api/groups", R"({"name":"  Hikers  "})", bearer(sharer.token));
  ASSERT_EQ(created.status, 201) << created.body;
  const auto group = created.json().as_object();
  EXPECT_EQ(group.at("name"), "Hikers");
  EXPECT_EQ(group.at("created_by"), json::value(sharer.id));

  const auto list = http.get("/api/groups", bearer(sharer.token)).json().at("data").as_array();
  ASSERT_EQ(list.size(), 1u);
  std::vector<std::string> keys;
  // A Boost.JSON object iterates in insertion order, so this comparison fixes the order of the
  // keys as well as their names.
  for (const auto& kv : list[0].as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "created_by", "created_at", "member_count", "is_owner"}));
  EXPECT_EQ(list[0].at("member_count"), 1);
  EXPECT_EQ(list[0].at("is_owner"), true);

  EXPECT_EQ(http.get("/api/groups", bearer(member.token)).body, R"({"data":[]})");

  struct Case {
    const char* name;
    std::string token, body;
    std::string want;
  };
  // A name made of blanks counts as missing, while [] is valid JSON but not an object and gets a
  // different error.
  const Case cases[] = {
      {"member cannot create", member.token, R"({"name":"x"})", "403 only admin or sharer can create groups"},
      {"blank name", sharer.token, R"({"name":"   "})", "400 name is required"},
      {"no name", sharer.token, "{}", "400 name is required"},
      {"bad body", sharer.token, "[]", "400 invalid request body"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(http.post("/api/groups", c.body, bearer(c.token))), c.want) << c.name;
}

TEST_P(Groups, AllListIsForAdminsOnly) {
  const auto admin = server().createUser("admin");
  const auto sharer = server().createUser("sharer");
  const std::string g = create(sharer, "Climbers");
  // With the name empty, owner_name has to fall back to the email address, which is checked below.
  rename(sharer, "");
  auto http = client();

  const auto all = http.get("/api/groups?all=1", bearer(admin.token)).json().at("data").as_array();
  ASSERT_EQ(all.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& kv : all[0].as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "owner_name", "member_count", "created_at"}));
  EXPECT_EQ(all[0].at("owner_name"), json::value(sharer.email));
  EXPECT_EQ(all[0].at("member_count"), 1);

  // The value 1 asks for the full list, but true does not: the admin gets the ordinary list, empty
  // because this admin belongs to no group.
  EXPECT_EQ(http.get("/api/groups?all=true", bearer(admin.token)).body, R"({"data":[]})");
  EXPECT_EQ(error(http.get("/api/groups?all=1", bearer(sharer.token))), "403 admin only");
}

TEST_P(Groups, RosterIsManagedByTheOwnerOnly) {
  const auto owner = server().createUser("sharer");
  const auto admin = server().createUser("admin");
  const auto friendUser = server().createUser("member");
  const auto inactive = server().createUser("member");
  // An account of the mcp kind can be put on a roster, yet is refused when it asks for that roster
  // itself.
  const auto mcpSeat = server().createUser("member", "mcp");
  {
    db::Session s(server().db());
    s.sql() << "UPDATE users SET is_active = false WHERE id = :id", soci::use(inactive.id);
  }
  const std::string g = create(owner);
  auto http = client();

  const auto added = addMember(owner, g, friendUser.id);
  ASSERT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(added.json().at("role"), "member");
  EXPECT_FALSE(added.json().as_object().contains("nickname"));

  struct Case {
    const char* name;
    test::TestUser by;
    std::string userId;
    std::string want;
  };
  // The last two cases name mcpSeat, who could still be added at this point, so the caller is the
  // only ground for refusal. Being an admin doesn't help there.
  const Case cases[] = {
      {"twice", owner, friendUser.id, "409 user already in group"},
      {"inactive user", owner, inactive.id, "400 can only add active, regular members"},
      {"unknown user", owner, "00000000-0000-4000-8000-000000000000", "404 user not found"},
      {"blank user id", owner, "  ", "400 user_id is required"},
      {"admin not on roster", admin, mcpSeat.id, "404 group not found"},
      {"plain member", friendUser, mcpSeat.id, "404 group not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(addMember(c.by, g, c.userId)), c.want) << c.name;

  ASSERT_EQ(addMember(owner, g, mcpSeat.id).status, 201);
  const auto roster = http.get("/api/groups/" + g + "/members", bearer(owner.token));
  ASSERT_EQ(roster.status, 200);
  const auto rows = roster.json().at("data").as_array();
  // Owner, friendUser and mcpSeat; the refused attempts above left no row.
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> keys;
  for (const auto& kv : rows[0].as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "user_id", "name", "email", "role", "created_at"}));
  EXPECT_EQ(rows[0].at("role"), "owner");

  EXPECT_EQ(http.get("/api/groups/" + g + "/members", bearer(mcpSeat.token)).body,
            R"({"error":"AI connections cannot access this resource","code":"MCP_FORBIDDEN"})");
  EXPECT_EQ(error(http.get("/api/groups/" + g + "/members", bearer(admin.token))), "404 group not found");

  // A plain member can't take even themselves off the roster, and gets the same 404 as a stranger.
  EXPECT_EQ(error(http.del("/api/groups/" + g + "/members/" + friendUser.id, "", bearer(friendUser.token))),
            "404 group not found");
  EXPECT_EQ(http.del("/api/groups/" + g + "/members/" + friendUser.id, "", bearer(owner.token)).status, 204);
  EXPECT_EQ(error(http.del("/api/groups/" + g + "/members/" + friendUser.id, "", bearer(owner.token))),
            "404 member not found");

  // The owner may leave, and from then on is treated like a stranger to the group. An admin who
  // isn't on the roster can still delete the group, though not read its members.
  EXPECT_EQ(http.del("/api/groups/" + g + "/members/" + owner.id, "", bearer(owner.token)).status, 204);
  EXPECT_EQ(error(addMember(owner, g, friendUser.id)), "404 group not found");
  EXPECT_EQ(error(http.del("/api/groups/" + g, "", bearer(owner.token))), "404 group not found");
  EXPECT_EQ(http.del("/api/groups/" + g, "", bearer(admin.token)).status, 204);
}

TEST_P(Groups, DeletionRemovesTheGroupAndSoftDeletesItsTrips) {
  const auto owner = server().createUser("sharer");
  const auto other = server().createUser("member");
  const auto admin = server().createUser("admin");
  const std::string g = create(owner);
  ASSERT_EQ(addMember(owner, g, other.id).status, 201);
  std::string tripId;
  {
    db::Tx tx(server().db());
    model::Trip t;
    // The trip belongs to a member, not to the group's owner, so the count below shows that
    // deletion reaches other people's trips.
    t.user_id = other.id;
    t.title = "Alps";
    t.group_id = g;
    model::insert(tx, t);
    tx.commit();
    tripId = t.id;
  }
  auto http = client();
  ASSERT_EQ(http.post("/api/groups/" + g + "/messages", R"({"content":"hi"})", bearer(other.token)).status, 201);

  EXPECT_EQ(error(http.del("/api/groups/" + g, "", bearer(other.token))), "404 group not found");
  EXPECT_EQ(http.del("/api/groups/" + g, "", bearer(owner.token)).status, 204);
  // Admins can delete groups they aren't in, so this 404 means that the group is gone, not that
  // access is refused.
  EXPECT_EQ(error(http.del("/api/groups/" + g, "", bearer(admin.token))), "404 group not found");

  db::Session s(server().db());
  long long liveTrips = 0, members = 0, messages = 0;
  // Counts trips without a deletion mark, while the member and message counts take in every row of
  // the group.
  s.sql() << "SELECT COUNT(*) FROM trips WHERE id = :t AND deleted_at IS NULL", soci::into(liveTrips), soci::use(tripId);
  s.sql() << "SELECT COUNT(*) FROM group_members WHERE group_id = :g", soci::into(members), soci::use(g);
  s.sql() << "SELECT COUNT(*) FROM group_messages WHERE group_id = :g", soci::into(messages), soci::use(g);
  EXPECT_EQ(liveTrips, 0);
  EXPECT_EQ(members, 0);
  EXPECT_EQ(messages, 0);
}

TEST_P(Groups, MessagesAreLimitedAndListedOldestFirst) {
  const auto owner = server().createUser("sharer");
  const auto outsider = server().createUser("member");
  const std::string g = create(owner);
  auto http = client();

  // 1000 one-byte and 1000 two-byte characters make 2000 characters in 3000 bytes, so a limit on
  // bytes would refuse this text.
  std::string exactly2000 = std::string(1000, 'a');
  for (int i = 0; i < 1000; ++i) exactly2000 += "\xC3\xA9";  // é: two bytes, one character
  struct Case {
    const char* name;
    std::string content;
    std::string want;
  };
  // The first case sends 2003 characters, but its two leading blanks and the line end don't count;
  // one more letter in the second case makes 2001.
  const Case cases[] = {
      {"2000 characters with blanks", "  " + exactly2000 + "\n", "201"},
      {"2001 characters", exactly2000 + "b", "400 content too long (max 2000)"},
      {"blank", " \t ", "400 content is required"},
  };
  for (const auto& c : cases) {
    const auto res = http.post("/api/groups/" + g + "/messages",
                               json::serialize(json::object{{"content", c.content}}), bearer(owner.token));
    // An accepted message has no error text for error() to read, so 201 is handled apart.
    EXPECT_EQ(res.status == 201 ? "201" : error(res), c.want) << c.name;
  }
  EXPECT_EQ(error(http.post("/api/groups/" + g + "/messages", R"({"content":"x"})", bearer(outsider.token))),
            "404 group not found");
  EXPECT_EQ(error(http.get("/api/groups/" + g + "/messages", bearer(outsider.token))), "404 group not found");

  {
    db::Tx tx(server().db());
    // Clears the message accepted above, so the list holds the 150 numbered ones and nothing else.
    tx.sql() << "DELETE FROM group_messages";
    const Time base = now() - std::chrono::hours(1);
    for (int i = 1; i <= 150; ++i) {
      model::GroupMessage m;
      m.group_id = g;
      m.user_id = owner.id;
      m.content = std::to_string(i);
      m.created_at = base + std::chrono::seconds(i);
      model::insert(tx, m);
      // Pins the time to its own second whatever insert stored, so sorting by created_at gives the
      // order of the numbers without ties.
      model::exec(tx, "UPDATE group_messages SET created_at = ? WHERE id = ?", {m.created_at, m.id});
    }
    tx.commit();
  }
  // Renamed after the messages were written, so user_name must come from the user's present name.
  rename(owner, "Ann");
  const auto list = http.get("/api/groups/" + g + "/messages", bearer(owner.token));
  ASSERT_EQ(list.status, 200);
  const auto rows = list.json().at("data").as_array();
  // The list holds the newest 100 of 150, numbers 150 - 100 + 1 = 51 up to 150, with the oldest of
  // them first.
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.front().at("content"), "51");
  EXPECT_EQ(rows.back().at("content"), "150");
  EXPECT_EQ(rows.front().at("user_name"), "Ann");
}

INSTANTIATE_TEST_SUITE_P(Db, Groups, test::DatabaseKinds(), test::DatabaseKindName());

}  // namespace
}  // namespace wl
