#pragma once
// A migrated database per test, on SQLite and (when configured) PostgreSQL, with helpers that
// write the few rows the place operations read: users, groups with members, places, trips.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/caller.hpp"
#include "db/database.hpp"
#include "db/db_fixture.hpp"
#include "db/open.hpp"
#include "model/group.hpp"
#include "model/place.hpp"
#include "model/user.hpp"
#include "support/pg_fixture.hpp"

namespace wl::test {

class LibraryTest : public ::testing::TestWithParam<db::Dialect> {
 protected:
  void SetUp() override {
    if (GetParam() == db::Dialect::Postgres) url_ = createMigratedTestDatabase();
    db_ = db::Open(url_, dir_.path());
  }
  void TearDown() override {
    db_.reset();
    if (!url_.empty()) dropTestDatabase(url_);
  }
  db::Database& db() { return *db_; }

  Caller user(const std::string& email) {
    model::User u;
    u.name = email;
    u.email = email;
    db::Session s(db());
    model::insert(s, u);
    Caller c;
    c.authenticated = true;
    c.userId = u.id;
    return c;
  }

  std::string group(const std::vector<Caller>& members) {
    db::Session s(db());
    model::Group g;
    g.name = "group";
    g.created_by = members.front().userId;
    model::insert(s, g);
    for (const auto& m : members) {
      model::GroupMember gm;
      gm.group_id = g.id;
      gm.user_id = m.userId;
      model::insert(s, gm);
    }
    return g.id;
  }

  // A place of `groupId`; created_at steps one second per place, so newer places sort first.
  model::Place place(const std::string& groupId, const std::string& name, double lat = 0, double lng = 0,
                     std::string status = "active") {
    model::Place p;
    p.group_id = groupId;
    p.name = name;
    p.lat = lat;
    p.lng = lng;
    p.status = std::move(status);
    p.created_at = Time{} + std::chrono::seconds(1700000000 + ++placesMade_);
    db::Session s(db());
    model::insert(s, p);
    return p;
  }

 private:
  db::testing::TempDir dir_;
  std::string url_;
  std::unique_ptr<db::Database> db_;
  int placesMade_ = 0;
};

inline std::vector<std::string> namesOf(const std::vector<model::Place>& places) {
  std::vector<std::string> out;
  for (const auto& p : places) out.push_back(p.name);
  return out;
}

}  // namespace wl::test
