// The group operations called directly, as every entry point calls them: who may touch a
// roster, what deleting a group leaves behind, and the rules of rosters and messages.
#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "db/database.hpp"
#include "groups/groups.hpp"
#include "model/album.hpp"
#include "model/pairing.hpp"
#include "model/photo.hpp"
#include "model/place.hpp"
#include "model/trip.hpp"
#include "model/user.hpp"
#include "support/test_server.hpp"

namespace wl {
namespace {

// Runs the operations against the test server's database without sending HTTP requests. The server
// supplies users and groups, and the tests build the Caller that a request would otherwise
// produce.
class GroupOps : public test::ApiTest {
 protected:
  db::Database& db() { return server().db(); }
  // The role comes from the argument, not from the user, so a test must pass the role it gave to
  // createUser unless it wants the two to differ.
  Caller caller(const test::TestUser& u, const std::string& role) {
    Caller c;
    c.authenticated = true;
    c.userId = u.id;
    c.userRole = role;
    return c;
  }
  // The SQL must hold exactly one placeholder, which is bound to id, and return the count in its
  // first column.
  long long count(const std::string& sql, const std::string& id) {
    long long n = 0;
    db::Session s(db());
    model::queryRows(s, sql, {id}, [&](const soci::row& r) { n = model::getInt(r, 0); });
    return n;
  }
  // Joins the kind and the message, so one string comparison in the case tables checks both.
  static std::string kindOf(const Error& e) {
    switch (e.kind) {
      case ErrorKind::not_found: return "not_found " + e.message;
      case ErrorKind::invalid: return "invalid " + e.message;
      case ErrorKind::forbidden: return "forbidden " + e.message;
      case ErrorKind::conflict: return "conflict " + e.message;
      default: return "other " + e.message;
    }
  }
  // Drops the value and keeps only success or the error text, so results of different types fit
  // the same tables.
  template <class T>
  static std::string outcome(const Result<T>& r) { return r ? "ok" : kindOf(r.error()); }
};

TEST_P(GroupOps, RosterRightsRevealNothingToOutsiders) {
  const auto owner = server().createUser("sharer");
  const auto member = server().createUser("member");
  const auto admin = server().createUser("admin");
  const auto stranger = server().createUser("member");
  const std::string g = server().createGroup(owner.id);
  {
    // Only this user is added to the roster by hand. The admin and the stranger stay off it, which
    // the cases below depend on.
    db::Session s(db());
    model::GroupMember m{"", g, member.id, "", "member", {}};
    model::insert(s, m);
  }
  struct Case {
    const char* name;
    Caller who;
    std::string group;
    // Passed to requireRosterOwner alone. With it an admin off the roster is let through, as for a
    // deletion; without it the same admin gets the answer for a group that does not exist.
    // requireMember makes no exception for admins.
    bool adminAllowed;
    std::string wantOwner, wantMember;
  } cases[] = {
      {"owner", caller(owner, "sharer"), g, false, "ok", "ok"},
      {"plain member", caller(member, "member"), g, false, "not_found group not found", "ok"},
      {"admin off roster, deletion", caller(admin, "admin"), g, true, "ok", "not_found group not found"},
      {"admin off roster, roster", caller(admin, "admin"), g, false, "not_found group not found",
       "not_found group not found"},
      {"stranger", caller(stranger, "member"), g, false, "not_found group not found", "not_found group not found"},
      {"no such group", caller(owner, "sharer"), crypto::uuidV4(), false, "not_found group not found",
       "not_found group not found"},
      {"not an id", caller(owner, "sharer"), "x' OR 1=1 --", false, "not_found group not found",
       "not_found group not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(groups::requireRosterOwner(db(), c.who, c.group, c.adminAllowed)), c.wantOwner) << c.name;
    EXPECT_EQ(outcome(groups::requireMember(db(), c.who, c.group)), c.wantMember) << c.name;
  }
}

TEST_P(GroupOps, DeletionLeavesNoRowReferringToTheGroup) {
  const auto owner = server().createUser("sharer");
  const auto other = server().createUser("sharer");
  const std::string g = server().createGroup(owner.id);
  const std::string kept = server().createGroup(other.id);
  std::string albumId, photoId;
  {
    db::Tx tx(db());
    // Both groups get the same rows, so a deletion that forgot to filter by group would show up as
    // missing rows in the kept one.
    for (const std::string& group : {g, kept}) {
      model::Trip t;
      t.user_id = owner.id;
      t.title = "T";
      t.group_id = group;
      model::insert(tx, t);
      model::Place p;
      p.group_id = group;
      p.name = "P";
      model::insert(tx, p);
      model::Album a;
      a.group_id = group;
      a.title = "A";
      model::insert(tx, a);
      model::Photo ph;
      ph.album_id = a.id;  // ownerless: the deleting caller adopts it
      ph.r2_key = "k";
      model::insert(tx, ph);
      model::GroupMessage m{"", group, owner.id, "hi", {}};
      model::insert(tx, m);
      if (group == g) albumId = a.id, photoId = ph.id;
    }
    // One unused and one used code, because deletion treats them differently: the first is
    // removed, the second only loses its group. Each hash is made from a fresh UUID, so the two
    // rows do not collide.
    for (bool used : {false, true}) {
      model::PairingToken code;
      code.token_hash = crypto::hexEncode(crypto::uuidV4());
      code.user_id = owner.id;
      code.group_id = g;
      code.expires_at = db().clock().now() + std::chrono::hours(1);
      if (used) code.used_at = db().clock().now();
      model::insert(tx, code);
    }
    // deleteGroup gets the database and not this transaction, so the rows must be committed before
    // it runs.
    tx.commit();
  }

  ASSERT_TRUE(groups::deleteGroup(db(), caller(owner, "sharer"), g).ok());

  // Trips are deleted softly: the row keeps its group_id and gains deleted_at, hence 0 live and 1
  // deleted. The other tables show either no row at all or, for places, no live one.
  struct Left {
    const char* sql;
    long long want;
  } left[] = {
      {"SELECT COUNT(*) FROM groups WHERE id = ?", 0},
      {"SELECT COUNT(*) FROM group_members WHERE group_id = ?", 0},
      {"SELECT COUNT(*) FROM group_messages WHERE group_id = ?", 0},
      {"SELECT COUNT(*) FROM albums WHERE group_id = ?", 0},
      {"SELECT COUNT(*) FROM trips WHERE group_id = ? AND deleted_at IS NULL", 0},
      {"SELECT COUNT(*) FROM trips WHERE group_id = ? AND deleted_at IS NOT NULL", 1},
      {"SELECT COUNT(*) FROM places WHERE group_id = ? AND deleted_at IS NULL", 0},
      {"SELECT COUNT(*) FROM pairing_tokens WHERE group_id = ?", 0},
  };
  for (const auto& l : left) EXPECT_EQ(count(l.sql, g), l.want) << l.sql;
  // The used code stays, unlinked: it names the device it paired.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pairing_tokens WHERE user_id = ? AND group_id IS NULL", owner.id), 1);
  // The photo outlives its album and is merely detached from it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos WHERE id = ? AND album_id IS NULL", photoId), 1);
  // Two ownerless photos were inserted, one per group. A count of 1 shows that the caller adopted
  // the deleted group's photo and not the other.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photos WHERE user_id = ?", owner.id), 1);
  // The other group is untouched.
  for (const char* sql : {"SELECT COUNT(*) FROM albums WHERE group_id = ?",
                          "SELECT COUNT(*) FROM group_messages WHERE group_id = ?",
                          "SELECT COUNT(*) FROM trips WHERE group_id = ? AND deleted_at IS NULL"}) {
    EXPECT_EQ(count(sql, kept), 1) << sql;
  }
  EXPECT_EQ(outcome(groups::deleteGroup(db(), caller(owner, "sharer"), g)), "not_found group not found");
}

TEST_P(GroupOps, RosterChangesFollowTheRules) {
  const auto owner = server().createUser("sharer");
  const auto friendUser = server().createUser("member");
  const auto inactive = server().createUser("member");
  {
    db::Session s(db());
    // Deactivated after creation, so the add below is refused for the inactive flag and not for
    // the role, which is the same as the friend's.
    model::update<model::User>(s, inactive.id, {{"is_active", false}});
  }
  const std::string g = server().createGroup(owner.id);
  // The access value is obtained once and handed to the add and remove calls below, which take it
  // in place of a caller and a group id.
  const auto access = groups::requireRosterOwner(db(), caller(owner, "sharer"), g, false);
  ASSERT_TRUE(access.ok());
  // The order matters: the second case is a conflict only because the first has added the same
  // user, whose id is accepted despite the surrounding spaces. A malformed id gets the same answer
  // as an unknown one.
  struct Case {
    std::string userId, want;
  } adds[] = {
      {"  " + friendUser.id + " ", "ok"},
      {friendUser.id, "conflict user already in group"},
      {inactive.id, "invalid can only add active, regular members"},
      {crypto::uuidV4(), "not_found user not found"},
      {"not-an-id", "not_found user not found"},
      {"   ", "invalid user_id is required"},
  };
  for (const auto& c : adds) EXPECT_EQ(outcome(groups::addMember(db(), *access, c.userId)), c.want) << c.userId;

  const auto roster = groups::listMembers(db(), *groups::requireMember(db(), caller(owner, "sharer"), g));
  ASSERT_TRUE(roster.ok());
  // The owner and the friend; none of the refused adds left a row behind.
  ASSERT_EQ(roster->size(), 2u);
  EXPECT_EQ((*roster)[0].role, "owner");
  EXPECT_EQ((*roster)[1].userId, friendUser.id);

  EXPECT_EQ(outcome(groups::removeMember(db(), *access, friendUser.id)), "ok");
  EXPECT_EQ(outcome(groups::removeMember(db(), *access, friendUser.id)), "not_found member not found");
}

TEST_P(GroupOps, MessagesAreCheckedAndListedOldestFirst) {
  const auto owner = server().createUser("sharer");
  const std::string g = server().createGroup(owner.id);
  const auto access = groups::requireMember(db(), caller(owner, "sharer"), g);
  ASSERT_TRUE(access.ok());
  std::string longest;
  for (int i = 0; i < 2000; ++i) longest += "\xC3\xA9";  // 2000 code points, 4000 bytes
  // The limit counts code points after trimming, not bytes: 4000 bytes in 2000 characters pass,
  // and one more letter makes 2001 and is refused. Text that is only blanks counts as empty.
  struct Case {
    std::string content, want;
  } posts[] = {
      {"  first  ", "ok"},
      {"second", "ok"},
      {longest, "ok"},
      {longest + "x", "invalid content too long (max 2000)"},
      {" \t ", "invalid content is required"},
  };
  for (const auto& c : posts) {
    EXPECT_EQ(outcome(groups::postMessage(db(), *access, c.content)), c.want) << c.content.size();
  }
  // Spread the times: messages posted within one clock tick would have no order.
  {
    db::Session s(db());
    const Time base = db().clock().now();
    int i = 0;
    for (const char* text : {"first", "second"}) {
      // Moves first to ten minutes ago and second to nine, while the long message keeps its own
      // time and so comes last. Matching on the bare text works because the first post was stored
      // without its surrounding spaces.
      model::exec(s, "UPDATE group_messages SET created_at = ? WHERE content = ?",
                  {base - std::chrono::minutes(10 - i++), std::string(text)});
    }
  }
  const auto listed = groups::listMessages(db(), *access);
  ASSERT_TRUE(listed.ok());
  // Three of the five posts were accepted; the refused ones stored nothing.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].content, "first");
  EXPECT_EQ((*listed)[1].content, "second");
  EXPECT_EQ((*listed)[0].userName, "Test sharer");
}

TEST_P(GroupOps, OnlyAdminsAndSharersCreateAndOnlyAdminsListAll) {
  const auto sharer = server().createUser("sharer");
  const auto member = server().createUser("member");
  const auto admin = server().createUser("admin");
  // The name is valid here, so only the role can cause the refusal; the next call has the right
  // role and a blank name.
  EXPECT_EQ(outcome(groups::createGroup(db(), caller(member, "member"), "x")),
            "forbidden only admin or sharer can create groups");
  EXPECT_EQ(outcome(groups::createGroup(db(), caller(sharer, "sharer"), "  ")), "invalid name is required");
  const auto made = groups::createGroup(db(), caller(sharer, "sharer"), "  Hikers ");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->name, "Hikers");

  const auto mine = groups::listMyGroups(db(), caller(sharer, "sharer"));
  ASSERT_TRUE(mine.ok());
  // Creating the group also put its creator on the roster as owner, so it is listed as theirs with
  // one member.
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_TRUE((*mine)[0].isOwner);
  EXPECT_EQ((*mine)[0].memberCount, 1);
  EXPECT_EQ(outcome(groups::listAllGroups(db(), caller(sharer, "sharer"))), "forbidden admin only");
  const auto all = groups::listAllGroups(db(), caller(admin, "admin"));
  ASSERT_TRUE(all.ok());
  // The admin sees the group without being in it, and the single entry shows that neither refused
  // creation stored one.
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].ownerName, "Test sharer");
}

// Without this the TEST_P bodies above would have no parameter to run with; each one runs once per
// database kind.
INSTANTIATE_TEST_SUITE_P(Db, GroupOps, test::DatabaseKinds(), test::DatabaseKindName());

}  // namespace
}  // namespace wl
