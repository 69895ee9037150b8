/*
 * Builds two users, each with a group, and one trip in the member's group, then lets a test act on
 * them in two ways: HTTP requests to the test server, and direct database access that skips the
 * API's checks. SetUp has to finish before the helpers are used, since requests fall back to the
 * member's token and the database helpers open sessions on the server's database. A fixture that
 * adds rows of its own calls this SetUp first. A test can thus change something through the API
 * and confirm the stored row with a query, or plant a row and see how the API answers.
 */
#pragma once
// A small world for photo and album API tests: a member with a group and a trip in it, an
// outsider in another group, places of the group, and helpers to upload fixture images.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <soci/soci.h>
#include <filesystem>
#include <map>
#include <string>

#include "core/crypto.hpp"
#include "db/database.hpp"
#include "model/photo.hpp"
#include "model/place.hpp"
#include "model/record.hpp"
#include "support/media_fixtures.hpp"
#include "support/test_server.hpp"

namespace wl::test {

// The position exiftool wrote into gps-north.jpg (25°2'12.3396" N, 121°30' E).
inline constexpr double kPhotoLat = 25.0 + 2.0 / 60 + 12.3396 / 3600;
inline constexpr double kPhotoLng = 121.5;
// One degree of latitude on a sphere of radius 6371 km: 6371000 × π / 180. Dividing metres by it
// gives degrees, so 150 m is about 0.00135. It holds north to south only, as degrees of longitude
// shrink away from the equator.
inline constexpr double kMetersPerDegreeLat = 111194.93;

class MediaApi : public ApiTest {
 protected:
  // Order matters: groups need their owner's id, and makeTrip needs both the group and the
  // member's token.
  void SetUp() override {
    ApiTest::SetUp();
    member = server().createUser("member");
    outsider = server().createUser("member");
    group = server().createGroup(member.id);
    otherGroup = server().createGroup(outsider.id);
    trip = makeTrip(group);
  }

  std::string makeTrip(const std::string& groupId, const std::string& token = {}) {
    auto res = call("POST", "/api/trips",
                    {{"title", "T"}, {"start_date", "2024-05-01"}, {"end_date", "2024-05-03"}, {"group_id", groupId}},
                    token);
    EXPECT_EQ(res.status, 201) << res.body;
    return std::string(res.json().at("id").as_string());
  }

  // Inserts the row without going through the API, so no membership is checked and a place can be
  // put in either group. The id is not set here but read back from the record after the insert.
  std::string makePlace(const std::string& groupId, double lat, double lng, const std::string& country = "") {
    db::Session s(server().db());
    model::Place p;
    p.group_id = groupId;
    p.name = "Place";
    p.category = "museum";
    p.lat = lat;
    p.lng = lng;
    p.country = country;
    model::insert(s, p);
    return p.id;
  }

  // Returns void because ASSERT requires it. A failed ASSERT leaves this helper only; the calling
  // test runs on.
  void addStop(const std::string& tripId, const std::string& placeId) {
    auto res = call("POST", "/api/trips/" + tripId + "/places", {{"place_id", placeId}, {"day_number", 1}});
    ASSERT_EQ(res.status, 201) << res.body;
  }

  // A null body is sent as an empty one, and an empty token means the member. A request without
  // credentials therefore can't be made here; a test uses client() directly for that.
  HttpResult call(const std::string& method, const std::string& path, const boost::json::value& body = nullptr,
                  const std::string& token = {}) {
    auto c = client();
    c.setBearer(token.empty() ? member.token : token);
    return c.request(method, path, body.is_null() ? "" : boost::json::serialize(body));
  }

  // Multipart upload of `bytes` as the file part (named `fileName`) with `fields`.
  HttpResult upload(const std::string& path, const std::string& bytes, const std::string& fileName = "p.jpg",
                    const std::vector<std::pair<std::string, std::string>>& fields = {},
                    const std::string& token = {}) {
    // The content type names the boundary used in this body, so the two must be sent together.
    auto form = multipartBody(fields, fileName, bytes);
    auto c = client();
    c.setBearer(token.empty() ? member.token : token);
    return c.post(path, form.body, {{"Content-Type", form.contentType}});
  }

  // Uploads a fixture into the trip; returns the answer's photo id.
  std::string uploadPhoto(const std::string& tripId, const std::string& fixture = "gps-north.jpg",
                          const std::vector<std::pair<std::string, std::string>>& fields = {}) {
    auto res = upload("/api/trips/" + tripId + "/photos", readMediaFixture(fixture), "p.jpg", fields);
    EXPECT_EQ(res.status, 201) << res.body;
    return res.status == 201 ? std::string(res.json().at("id").as_string()) : std::string();
  }

  // A photo row written directly (for scope cases uploads cannot make).
  std::string insertPhoto(std::optional<std::string> tripId, std::optional<std::string> albumId,
                          std::optional<std::string> userId, const std::string& thumb = "t.jpg",
                          const std::string& mediaType = "photo") {
    // Writes the row but no blob, so a test that reads the file must store one and point r2_key at
    // it. The random key keeps rows from sharing a blob name.
    db::Session s(server().db());
    model::Photo p;
    p.trip_id = std::move(tripId);
    p.album_id = std::move(albumId);
    p.user_id = std::move(userId);
    p.r2_key = "photos/x/" + crypto::uuidV4() + "-original.jpg";
    p.thumbnail_key = thumb;
    p.media_type = mediaType;
    model::insert(s, p);
    return p.id;
  }

  void exec(const std::string& sql, const model::Params& params) {
    db::Session s(server().db());
    model::exec(s, sql, params);
  }

  // Gives 0 when the query returns no row, and the last row's value when it returns several, so it
  // suits COUNT queries.
  long long scalar(const std::string& sql, const model::Params& params = {}) {
    db::Session s(server().db());
    long long n = 0;
    model::queryRows(s, sql, params, [&](const soci::row& r) { n = model::getInt(r, 0); });
    return n;
  }

  // A NULL column and an absent row both come back as an empty string.
  std::string textOf(const std::string& sql, const model::Params& params) {
    db::Session s(server().db());
    std::string v;
    model::queryRows(s, sql, params, [&](const soci::row& r) { v = model::getOptText(r, 0).value_or(""); });
    return v;
  }

  // The path and query of a signed URL from an answer.
  static std::string str(const boost::json::value& v) { return std::string(v.as_string()); }

  TestUser member;
  TestUser outsider;
  std::string group, otherGroup, trip;
};

// Keeps the object's own order, which parsing preserves, so comparing the result with a list
// checks the order of the keys as well as their names.
inline std::vector<std::string> keysOf(const boost::json::object& o) {
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  return keys;
}

}  // namespace wl::test
