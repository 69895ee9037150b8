#pragma once
// A trip for to-do tests: its group's owner (an editor through the group, not a trip member),
// an editor and a viewer who are explicit trip members, and an outsider.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "db/database.hpp"
#include "model/record.hpp"
#include "support/test_server.hpp"

namespace wl::test {

class TodoApi : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    owner = server().createUser("member");
    mate = server().createUser("member");
    viewer = server().createUser("member");
    outsider = server().createUser("member");
    group = server().createGroup(owner.id);
    trip = makeTrip("Islands");
    join(trip, mate, "editor");
    join(trip, viewer, "viewer");
  }

  HttpResult call(const std::string& method, const std::string& path, const boost::json::value& body = nullptr,
                  const TestUser* as = nullptr) {
    auto c = client();
    c.setBearer((as ? *as : owner).token);
    return c.request(method, path, body.is_null() ? "" : boost::json::serialize(body));
  }

  std::string makeTrip(const std::string& title) {
    auto res = call("POST", "/api/trips",
                    {{"title", title}, {"group_id", group}, {"start_date", "2027-01-10"}, {"end_date", "2027-01-12"}});
    EXPECT_EQ(res.status, 201) << res.body;
    return std::string(res.json().at("id").as_string());
  }

  void join(const std::string& tripId, const TestUser& user, const std::string& role) {
    auto res = call("POST", "/api/trips/" + tripId + "/members", {{"email", user.email}, {"role", role}});
    ASSERT_EQ(res.status, 201) << res.body;
  }

  // POST a to-do on `trip`; returns the answer.
  boost::json::object create(boost::json::object body) {
    auto res = call("POST", "/api/trips/" + trip + "/todos", body);
    EXPECT_EQ(res.status, 201) << res.body;
    return res.json().as_object();
  }

  static std::string idOf(const boost::json::object& todo) { return std::string(todo.at("id").as_string()); }

  // user_id → done_at ("" when not done) of a to-do answer.
  static std::map<std::string, std::string> assignees(const boost::json::object& todo) {
    std::map<std::string, std::string> out;
    for (const auto& a : todo.at("assignees").as_array()) {
      const auto& o = a.as_object();
      out[std::string(o.at("user_id").as_string())] =
          o.contains("done_at") ? std::string(o.at("done_at").as_string()) : "";
    }
    return out;
  }

  // last_notified_at of an assignee row as stored ("" when null or no row).
  std::string lastNotified(const std::string& todoId, const std::string& userId) {
    std::string out;
    db::Session s(server().db());
    model::queryRows(s,
                     "SELECT " + server().db().ts("last_notified_at") +
                         " FROM trip_todo_assignees WHERE todo_id = ? AND user_id = ?",
                     {todoId, userId}, [&](const soci::row& r) {
                       if (auto t = model::getTime(r, 0)) out = formatRFC3339(*t);
                     });
    return out;
  }

  TestUser owner, mate, viewer, outsider;
  std::string group, trip;
};

}  // namespace wl::test
