#pragma once
// A migrated database (SQLite, and PostgreSQL when configured) holding one group with an owner,
// a trip member who only views, a stranger, a few places of the group and one of another
// group, and a three-day trip: what the trip and to-do operations are tested against directly.
#include <string>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "model/group.hpp"
#include "model/model.hpp"
#include "model/model_fixture.hpp"
#include "model/place.hpp"
#include "model/trip_member.hpp"
#include "model/user.hpp"

namespace wl::trips::testing {

class TripOpsTest : public model::testing::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    owner = user("owner@example.com");
    viewer = user("viewer@example.com");
    stranger = user("stranger@example.com");
    group = groupOf(owner);
    const std::string otherGroup = groupOf(stranger);
    museum = place(group, "Museum", 35.01, 135.71, "museum");
    temple = place(group, "Temple", 35.02, 135.72, "temple");
    cafe = place(group, "Cafe", 35.03, 135.73, "cafe");
    parking = place(group, "Parking", 35.04, 135.74, "parking");
    foreign = place(otherGroup, "Elsewhere", 1, 2, "parking");
    trip = makeTrip("2026-05-01", "2026-05-03");
    model::TripMember m;
    m.trip_id = trip;
    m.user_id = viewer;
    m.role = "viewer";
    save(m);
  }

  template <class Row>
  void save(Row& row) {
    db::Tx tx(db());
    model::insert(tx, row);
    tx.commit();
  }
  std::string user(const std::string& email) {
    model::User u;
    u.email = email;
    u.name = email.substr(0, email.find('@'));
    save(u);
    return u.id;
  }
  std::string groupOf(const std::string& userId) {
    model::Group g;
    g.name = "g";
    g.created_by = userId;
    save(g);
    model::GroupMember m;
    m.group_id = g.id;
    m.user_id = userId;
    m.role = "owner";
    save(m);
    return g.id;
  }
  std::string place(const std::string& groupId, const std::string& name, double lat, double lng,
                    const std::string& category) {
    model::Place p;
    p.group_id = groupId;
    p.name = name;
    p.lat = lat;
    p.lng = lng;
    p.category = category;
    save(p);
    return p.id;
  }
  std::string makeTrip(const char* start, const char* end) {
    model::Trip t;
    t.title = "Kyoto";
    t.group_id = group;
    t.user_id = owner;
    t.start_date = parseTimestamp(std::string(start) + "T00:00:00Z");
    t.end_date = parseTimestamp(std::string(end) + "T00:00:00Z");
    save(t);
    return t.id;
  }
  static Caller as(const std::string& userId) {
    Caller c;
    c.authenticated = true;
    c.userId = userId;
    c.userRole = "member";
    return c;
  }
  long long count(const std::string& sql, const model::Params& params) {
    db::Session s(db());
    long long n = 0;
    model::queryRows(s, sql, params, [&](const soci::row& r) { n = model::getInt(r, 0); });
    return n;
  }

  std::string owner, viewer, stranger, group, museum, temple, cafe, parking, foreign, trip;
};

// The kind, message and fixed status of an error, for comparing with a table's row.
inline std::string describe(const Error& e) {
  static const char* kinds[] = {"invalid", "not_found", "forbidden", "conflict", "busy", "unavailable", "failure"};
  return std::string(kinds[static_cast<int>(e.kind)]) + " " + std::to_string(e.status) + " " + e.message;
}

}  // namespace wl::trips::testing
