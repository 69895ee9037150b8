/*
 * Gives each test fresh users and groups on a running server, and two ways to the data: HTTP
 * through `call` and its wrappers, or a database session for what a test sets up or counts
 * directly. The setup order is fixed, because users need the server and groups need their owner's
 * id. Requests go out as `member` unless a token is given. Fixtures that override SetUp must call
 * this one first.
 */
#pragma once
// A small world for place API tests: `member` belongs to groups A and B, `outsider` to group C;
// `admin` is an administrator outside every group.
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "model/group.hpp"
#include "model/place.hpp"
#include "support/test_server.hpp"

namespace wl::test {

class PlacesApi : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    member = server().createUser("member");
    outsider = server().createUser("member");
    admin = server().createUser("admin");
    groupA = makeGroup(member.id);
    groupB = makeGroup(member.id);
    groupC = makeGroup(outsider.id);
  }

  std::string makeGroup(const std::string& userId) { return server().createGroup(userId); }

  void joinGroup(const std::string& groupId, const std::string& userId) {
    db::Session s(server().db());
    model::GroupMember m;
    m.group_id = groupId;
    m.user_id = userId;
    model::insert(s, m);
  }

  HttpResult call(const std::string& method, const std::string& path,
                  const boost::json::value& body = nullptr, const std::string& token = {}) {
    auto c = client();
    c.setBearer(token.empty() ? member.token : token);
    // A null body is sent as an empty one, so a JSON null cannot be sent this way.
    return c.request(method, path, body.is_null() ? "" : boost::json::serialize(body));
  }

  // POST /api/places; returns the new place's id.
  std::string createPlace(boost::json::object body, const std::string& token = {}) {
    // Only 201 passes, so a create that returns an existing place with 200 is reported here.
    auto res = call("POST", "/api/places", body, token);
    EXPECT_EQ(res.status, 201) << res.body;
    return std::string(res.json().at("id").as_string());
  }

  std::string place(const std::string& group, const std::string& name, double lat = 0, double lng = 0,
                    boost::json::object extra = {}) {
    // The arguments overwrite equal keys in `extra`. Group C needs the outsider's token because
    // the member is not in it and would get a 404.
    extra["group_id"] = group;
    extra["name"] = name;
    extra["lat"] = lat;
    extra["lng"] = lng;
    return createPlace(std::move(extra), group == groupC ? outsider.token : member.token);
  }

  // Names of the places in a JSON array (or in a list answer's `data`), in order.
  static std::vector<std::string> names(const boost::json::value& v) {
    const auto& arr = v.is_object() ? v.at("data").as_array() : v.as_array();
    std::vector<std::string> out;
    for (const auto& p : arr) out.emplace_back(p.at("name").as_string());
    return out;
  }

  long long scalar(const std::string& sql, const std::string& param) {
    db::Session s(server().db());
    // The result stays 0 when the query yields no row.
    long long n = 0;
    model::queryRows(s, sql, {param}, [&](const soci::row& r) { n = model::getInt(r, 0); });
    return n;
  }

  TestUser member, outsider, admin;
  std::string groupA, groupB, groupC;
};

inline std::vector<std::string> keysOf(const boost::json::object& o) {
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  return keys;
}

}  // namespace wl::test
