#include <gtest/gtest.h>
#include <soci/soci.h>

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "db/database.hpp"
#include "http/http_error.hpp"
#include "model/group.hpp"
#include "model/trip.hpp"
#include "support/test_server.hpp"

namespace wl {
namespace {

class AccessScopes : public test::ApiTest {
 protected:
  std::string newGroup(const std::string& creator) {
    db::Session s(server().db());
    model::Group g;
    g.name = "g";
    g.created_by = creator;
    model::insert(s, g);
    return g.id;
  }
  void join(const std::string& groupId, const std::string& userId) {
    db::Session s(server().db());
    model::GroupMember m;
    m.group_id = groupId;
    m.user_id = userId;
    model::insert(s, m);
  }
  std::string newTrip(const std::string& creator, std::optional<std::string> groupId) {
    db::Tx tx(server().db());
    model::Trip t;
    t.user_id = creator;
    t.title = "t";
    t.group_id = std::move(groupId);
    model::insert(tx, t);
    tx.commit();
    return t.id;
  }
  void tripMember(const std::string& tripId, const std::string& userId, const std::string& role) {
    db::Session s(server().db());
    const std::string id = crypto::uuidV4();
    s.sql() << "INSERT INTO trip_members (id, trip_id, user_id, role, created_at) "
               "VALUES (:i, :t, :u, :r, CURRENT_TIMESTAMP)",
        soci::use(id), soci::use(tripId), soci::use(userId), soci::use(role);
  }
  http::Identity as(const test::TestUser& u, const std::string& role = "member") {
    http::Identity who;
    who.authenticated = true;
    who.userId = u.id;
    who.userRole = role;
    return who;
  }
  // "ok", or "<status> <message>" of the HttpError thrown.
  std::string access(const http::Identity& who, const std::string& tripId, bool edit) {
    try {
      auth::RequireTripAccess(server().db(), who, tripId, edit);
      return "ok";
    } catch (const http::HttpError& e) {
      return std::to_string(e.status) + " " + e.message;
    }
  }
};

TEST_P(AccessScopes, TripRolesFromMembershipAndGroup) {
  const auto owner = server().createUser("member");
  const auto viewerInGroup = server().createUser("member");
  const auto outsider = server().createUser("member");
  const auto admin = server().createUser("admin");
  const auto oddRole = server().createUser("member");
  const auto emptyRole = server().createUser("member");
  const auto explicitEditor = server().createUser("member");

  const std::string group = newGroup(owner.id);
  join(group, owner.id);
  join(group, viewerInGroup.id);
  const std::string trip = newTrip(owner.id, group);
  const std::string loose = newTrip(owner.id, std::nullopt);
  tripMember(trip, viewerInGroup.id, "viewer");
  tripMember(trip, oddRole.id, "Editor");
  tripMember(trip, emptyRole.id, "");
  tripMember(loose, explicitEditor.id, "editor");

  struct Case {
    const char* name;
    http::Identity who;
    std::string trip;
    bool edit;
    std::string want;
  };
  const Case cases[] = {
      {"group member edits", as(owner), trip, true, "ok"},
      {"explicit viewer overrides group", as(viewerInGroup), trip, false, "ok"},
      {"explicit viewer cannot edit", as(viewerInGroup), trip, true, "403 viewers cannot edit this trip"},
      {"misspelt role is viewer", as(oddRole), trip, true, "403 viewers cannot edit this trip"},
      {"empty role is viewer", as(emptyRole), trip, false, "ok"},
      {"outsider sees not found", as(outsider), trip, false, "404 trip not found"},
      {"admin outside group sees not found", as(admin, "admin"), trip, false, "404 trip not found"},
      {"groupless trip needs membership", as(owner), loose, false, "404 trip not found"},
      {"groupless trip explicit editor", as(explicitEditor), loose, true, "ok"},
      {"no identity", http::Identity{}, trip, false, "404 trip not found"},
      {"malformed trip id", as(owner), "nearby", false, "404 trip not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(access(c.who, c.trip, c.edit), c.want) << c.name;

  EXPECT_EQ(auth::TripRole(server().db(), owner.id, trip), "editor");
  EXPECT_EQ(auth::TripRole(server().db(), viewerInGroup.id, trip), "viewer");
  EXPECT_EQ(auth::TripRole(server().db(), outsider.id, trip), "none");
}

TEST_P(AccessScopes, LeavingAGroupOrDeletingTheTripRemovesAccess) {
  const auto owner = server().createUser("member");
  const auto leaver = server().createUser("member");
  const std::string group = newGroup(owner.id);
  join(group, leaver.id);
  const std::string trip = newTrip(owner.id, group);
  ASSERT_EQ(access(as(leaver), trip, true), "ok");
  {
    db::Session s(server().db());
    s.sql() << "DELETE FROM group_members WHERE user_id = :u", soci::use(leaver.id);
  }
  EXPECT_EQ(access(as(leaver), trip, false), "404 trip not found");
  EXPECT_THROW(auth::RequireGroupMember(server().db(), as(leaver), group), http::HttpError);

  join(group, owner.id);
  EXPECT_NO_THROW(auth::RequireGroupMember(server().db(), as(owner), group));
  {
    db::Session s(server().db());
    s.sql() << "UPDATE trips SET deleted_at = created_at WHERE id = :t", soci::use(trip);
  }
  EXPECT_EQ(access(as(owner), trip, false), "404 trip not found");
}

TEST_P(AccessScopes, UserGroupIDsFiltersInOneStatement) {
  const auto u = server().createUser("member");
  const auto other = server().createUser("member");
  const std::string mine = newGroup(u.id);
  const std::string theirs = newGroup(other.id);
  join(mine, u.id);
  join(theirs, other.id);
  newTrip(u.id, mine);
  newTrip(other.id, theirs);

  db::Session s(server().db());
  long long n = 0;
  s.sql() << "SELECT COUNT(*) FROM trips WHERE group_id IN (" + auth::UserGroupIDs() + ")",
      soci::into(n), soci::use(u.id, "scope_user");
  EXPECT_EQ(n, 1);
  EXPECT_EQ(auth::groupIDs(server().db(), u.id), std::vector<std::string>{mine});
}

INSTANTIATE_TEST_SUITE_P(Db, AccessScopes, test::DatabaseKinds(), test::DatabaseKindName());

}  // namespace
}  // namespace wl
