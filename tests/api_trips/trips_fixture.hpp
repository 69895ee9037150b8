/*
 * Prepares users, groups and places for each test and gives it helpers to act on them. Setup
 * writes rows through the model layer or the test server, while trips, stops and slots are created
 * over HTTP, so they pass through the handlers under test. The ids left in the members by SetUp
 * are what the helpers and tests build their requests from. A photo needs a trip id first, and a
 * stop or slot is added to an existing trip. Two free functions help compare responses, by key
 * order and with signatures blanked.
 */
#pragma once
// A small world for trip API tests: one group with a member, a few places of the group
// (one of them a parking lot), a place of another group and an outsider in that group.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <regex>
#include <string>

#include "core/crypto.hpp"
#include "db/database.hpp"
#include "model/group.hpp"
#include "model/photo.hpp"
#include "model/place.hpp"
#include "model/user.hpp"
#include "support/test_server.hpp"

namespace wl::test {

class TripsApi : public ApiTest {
 protected:
  // The order matters: the base sets up first, groups need their owner's id, and places need their
  // group's.
  void SetUp() override {
    ApiTest::SetUp();
    member = makeUser();
    outsider = makeUser();
    group = makeGroup(member.id);
    otherGroup = makeGroup(outsider.id);
    museum = makePlace(group, "Museum", "museum", 135.1, 35.1);
    temple = makePlace(group, "Temple", "temple", 135.2, 35.2);
    cafe = makePlace(group, "Cafe", "cafe", 135.3, 35.3);
    parking = makePlace(group, "Parking", "parking", 135.4, 35.4);
    foreign = makePlace(otherGroup, "Elsewhere", "park", 1, 2);
  }

  // A member with one device token, written through the entity layer (bound booleans).
  TestUser makeUser() {
    model::User u;
    u.name = "Test member";
    // A fresh UUID in the address keeps users of the same test distinct.
    u.email = crypto::uuidV4() + "@example.test";
    u.role = "member";
    {
      db::Session s(server().db());
      // The insert fills in u.id, which the token and the returned user depend on.
      model::insert(s, u);
    }
    return {u.id, u.email, server().addDeviceToken(u.id), ""};
  }

  std::string makeGroup(const std::string& userId) { return server().createGroup(userId); }

  std::string makePlace(const std::string& groupId, const std::string& name,
                        const std::string& category, double lng, double lat) {
    db::Session s(server().db());
    model::Place p;
    p.group_id = groupId;
    p.name = name;
    p.category = category;
    p.lng = lng;
    p.lat = lat;
    model::insert(s, p);
    return p.id;
  }

  // Passing an empty thumb stores a photo without a usable thumbnail. No user is set on the photo.
  std::string makePhoto(const std::string& tripId, std::optional<std::string> placeId,
                        std::optional<std::string> takenAt, std::string thumb = "t.jpg") {
    db::Session s(server().db());
    model::Photo p;
    p.trip_id = tripId;
    p.place_id = std::move(placeId);
    p.r2_key = "k";
    p.thumbnail_key = std::move(thumb);
    if (takenAt) p.taken_at = parseTimestamp(*takenAt);
    model::insert(s, p);
    return p.id;
  }

  // An empty token means the member's, so this helper cannot send an anonymous request. A null
  // body is sent as no text at all, so a literal JSON null cannot be sent either.
  HttpResult call(const std::string& method, const std::string& path,
                  const boost::json::value& body = nullptr, const std::string& token = {}) {
    auto c = client();
    c.setBearer(token.empty() ? member.token : token);
    return c.request(method, path, body.is_null() ? "" : boost::json::serialize(body));
  }

  // POST /api/trips in the member's group; returns the trip id.
  std::string makeTrip(const std::string& start, const std::string& end) {
    auto res = call("POST", "/api/trips",
                    {{"title", "T"}, {"start_date", start}, {"end_date", end}, {"group_id", group}});
    // EXPECT is used because ASSERT works only in functions returning void. After a failed
    // creation, at("id") throws and ends the test.
    EXPECT_EQ(res.status, 201) << res.body;
    return std::string(res.json().at("id").as_string());
  }

  // POST /api/trips/:id/places; returns the stop response.
  boost::json::object addStop(const std::string& trip, boost::json::object body) {
    auto res = call("POST", "/api/trips/" + trip + "/places", body);
    EXPECT_EQ(res.status, 201) << res.body;
    return res.json().as_object();
  }

  std::string makeSlot(const std::string& trip, long long day, long long order = 0) {
    auto res = call("POST", "/api/trips/" + trip + "/slots",
                    {{"day_number", day}, {"slot_type", "lunch"}, {"order", order}});
    EXPECT_EQ(res.status, 201) << res.body;
    return std::string(res.json().at("id").as_string());
  }

  boost::json::array listStops(const std::string& trip) {
    auto res = call("GET", "/api/trips/" + trip + "/places");
    EXPECT_EQ(res.status, 200) << res.body;
    return res.json().at("data").as_array();
  }

  // Binds param to the single placeholder the statement must have. It returns 0 when there are no
  // rows and the last row's value when there are several.
  long long scalar(const std::string& sql, const std::string& param) {
    db::Session s(server().db());
    long long n = 0;
    model::queryRows(s, sql, {param}, [&](const soci::row& r) { n = model::getInt(r, 0); });
    return n;
  }

  TestUser member;
  TestUser outsider;
  std::string group, otherGroup;
  std::string museum, temple, cafe, parking, foreign;
};

// Keeps the object's own order, so comparing the result checks the order of the keys as well as
// their presence.
inline std::vector<std::string> keysOf(const boost::json::object& o) {
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  return keys;
}

// Signed photo URLs carry an expiry counted in seconds; two renderings a second apart differ
// only there.
inline std::string withoutSignatures(const std::string& body) {
  // Removes everything from st= up to the closing quote, so a cover ending in &st=abc becomes one
  // ending in &st=. Being static, the pattern is compiled once.
  static const std::regex token("st=[^\"]*");
  return std::regex_replace(body, token, "st=");
}

}  // namespace wl::test
