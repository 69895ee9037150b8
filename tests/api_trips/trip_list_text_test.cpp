// The trip list is written as text straight from the driver's rows; it must be byte for byte
// what the list answered when its rows went through records and a tree of values, over trips of
// every shape, every way a caller sees a trip, and every page boundary.
#include <map>

#include "core/json_text.hpp"
#include "mediasign/mediasign.hpp"
#include "model/group.hpp"
#include "model/trip.hpp"
#include "model/trip_member.hpp"
#include "support/log_capture.hpp"
#include "trips_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

// The values the reference is built from, already parsed. The defaults are the ones the list falls
// back to, so a case whose parameters are absent or rejected passes {}. An absent groupId means no
// group filter, which is also how an empty group_id is expected to behave.
struct PageQuery {
  std::optional<std::string> groupId;
  long long page = 1, limit = 20;
};

// The list as it was rendered before: the trips as records (SOCI rows), the covers by a second
// statement, a tree of values serialised.
std::string referencePage(db::Database& db, const std::string& secret, const std::string& userId,
                          const PageQuery& query) {
  // Both keep these values when an id below is not a UUID, so such a request renders as an empty
  // page with a total of 0 and not as an error.
  json::array data;
  long long total = 0;
  // Malformed ids must not reach the SQL.
  if (crypto::isUuid(userId) && (!query.groupId || crypto::isUuid(*query.groupId))) {
    // The outer parentheses matter because a group filter may be appended with AND. Without them
    // AND would bind only to the second half of the OR, and trips seen through a membership would
    // escape the filter. The user id is bound twice, once for each half.
    model::Query q{.where = "(id IN (SELECT trip_id FROM trip_members WHERE user_id = ?) OR " +
                            model::inUserGroups("group_id") + ")",
                   .params = {userId, userId}};
    if (query.groupId) {
      q.where += " AND group_id = ?";
      q.params.emplace_back(*query.groupId);
    }
    db::Session s(db);
    // Counted before the tail and its two parameters are added, so the total covers every match
    // and not just the page.
    total = model::count<model::Trip>(s, q);
    q.tail = "ORDER BY created_at DESC LIMIT ? OFFSET ?";
    q.params.emplace_back(query.limit);
    // Page 3 with a limit of 4 skips 8 rows. The largest page used here, 1000000000 with a limit
    // of 100, gives 99999999900, which still fits a long long.
    q.params.emplace_back(query.limit * (query.page - 1));
    auto trips = model::select<model::Trip>(s, q);
    std::vector<std::string> needCover;
    for (const auto& t : trips) {
      // A stored cover takes precedence, so only trips without one are looked up among the photos.
      if (t.cover_photo_url.empty()) needCover.push_back(t.id);
    }
    std::map<std::string, std::string> covers;
    // With nothing to look up the statement is skipped, which also avoids an empty IN list.
    if (!needCover.empty()) {
      model::Params params;
      const std::string sql = "SELECT trip_id, id FROM photos WHERE trip_id IN (" + model::inList(needCover, params) +
                              ") AND thumbnail_key IS NOT NULL AND thumbnail_key <> '' ORDER BY created_at";
      model::queryRows(s, sql, params, [&](const soci::row& r) {
        // emplace ignores a key that is already there, and the rows arrive oldest first, so each
        // trip keeps its earliest photo that has a thumbnail.
        covers.emplace(model::getText(r, 0), model::getText(r, 1));
      });
    }
    for (auto& t : trips) {
      if (t.cover_photo_url.empty()) {
        // A trip without a usable photo keeps its empty cover.
        if (auto it = covers.find(t.id); it != covers.end()) {
          t.cover_photo_url = mediasign::signedPhotoURL(secret, it->second, "thumb");
        }
      }
      data.push_back(model::toJson(t));
    }
  }
  json::object o;
  // Boost.JSON objects keep insertion order, so the order of these four assignments is part of the
  // text being compared.
  o["data"] = std::move(data);
  o["limit"] = query.limit;
  o["page"] = query.page;
  o["total"] = total;
  return serializeJson(o);
}

// Adds to the trip fixture the means to write column values directly, so that rows can have shapes
// and creation times chosen by the test.
class TripListText : public TripsApi {
 protected:
  // A trip made through the API by `token`'s user in `groupId`, with its creation time set so
  // the list's order is known.
  std::string tripIn(const std::string& groupId, const std::string& token, json::object body, const char* createdAt) {
    body["group_id"] = groupId;
    // Dates are filled in only when the body has none, so a test can pass its own.
    if (!body.contains("start_date")) body["start_date"] = "2026-05-01";
    if (!body.contains("end_date")) body["end_date"] = "2026-05-03";
    auto res = call("POST", "/api/trips", body, token);
    EXPECT_EQ(res.status, 201) << res.body;
    const std::string id(res.json().at("id").as_string());
    set(id, "created_at = ?", {*parseTimestamp(createdAt)});
    return id;
  }

  // The assignments are pasted into the statement and their placeholders come first, so params
  // must list their values in the same order. The trip id is appended last for the WHERE clause.
  void set(const std::string& tripId, const std::string& assignments, model::Params params) {
    params.emplace_back(tripId);
    db::Session s(server().db());
    model::exec(s, "UPDATE trips SET " + assignments + " WHERE id = ?", params);
  }

  // The creation time is overwritten after the insert because covers are chosen by it. Pass an
  // empty thumb for a photo that must not become a cover.
  std::string photoAt(const std::string& tripId, const char* createdAt, std::string thumb = "t.jpg") {
    const std::string id = makePhoto(tripId, std::nullopt, std::nullopt, std::move(thumb));
    db::Session s(server().db());
    model::exec(s, "UPDATE photos SET created_at = ? WHERE id = ?", {*parseTimestamp(createdAt), id});
    return id;
  }
};

TEST_P(TripListText, ListEqualsTheSerialisedRecords) {
  // Visible to the member: nine trips of every shape (their group's, and one of another group
  // through an explicit membership).
  const std::string awkward = tripIn(group, member.token,
                                     {{"title", "Ky\u014dto \"winter\" \\ \x7f \n\t\x01\x1f \u2603 \xF0\x9F\x97\xBB"},
                                      {"destination", "Caf\u00e9 <&> \"Zo\u00eb\""}},
                                     "2026-01-09T10:00:00.123456Z");
  set(awkward, "ai_suggestions = ?",
      {std::string(R"({"b":1.5e-7,"a":[1,"x",null,true,-0.0],"n":123456789012,"d":2.50,"e":{"\u00e9":"\n"}})")});
  // As many columns as possible are NULL or empty here, which shows which keys are written as null
  // and which are left out.
  const std::string bare = tripIn(group, member.token, {{"title", "someday"}}, "2026-01-08T10:00:00Z");
  set(bare,
      "start_date = NULL, end_date = NULL, destination = NULL, user_id = NULL, uid = '', "
      "origin_server_id = NULL, ai_suggestions = NULL, status = ?",
      {std::string("archived")});
  // The photo added below must not displace the stored address, whose quotes also need escaping.
  const std::string storedCover = tripIn(group, member.token, {{"title", "stored cover"}}, "2026-01-07T10:00:00.5Z");
  set(storedCover, "cover_photo_url = ?", {std::string("https://img.example/c.jpg?a=1&b=\"2\"")});
  photoAt(storedCover, "2026-01-01T00:00:00Z");
  // The photos are inserted out of date order: the one of 3 January comes before the one of 2
  // January. Picking by insertion would therefore choose the wrong cover.
  const std::string photoCover = tripIn(group, member.token, {{"title", "photo cover"}}, "2026-01-06T10:00:00Z");
  photoAt(photoCover, "2026-01-01T00:00:00Z", "");  // no thumbnail: never a cover
  photoAt(photoCover, "2026-01-03T00:00:00Z");
  const std::string cover = photoAt(photoCover, "2026-01-02T00:00:00Z");  // the earliest with a thumbnail
  // An empty map and, in the next trip, a JSON null are both stored values, unlike the SQL NULL of
  // the bare trip.
  const std::string emptyMap = tripIn(group, member.token, {{"title", "{}"}}, "2026-01-05T10:00:00Z");
  set(emptyMap, "ai_suggestions = ?", {std::string("{}")});
  const std::string nullMap = tripIn(group, member.token, {{"title", "null"}}, "2026-01-04T10:00:00Z");
  set(nullMap, "ai_suggestions = ?, start_date = ?, updated_at = NULL",
      {std::string("null"), std::string("2026-05-01T09:30:00.5+09:00")});
  // Lies in the outsider's group, so the member sees it only through the membership inserted
  // below.
  const std::string shared = tripIn(otherGroup, outsider.token, {{"title", "shared"}}, "2026-01-03T10:00:00Z");
  // Visible through the group and through a membership at once, yet it must be listed and counted
  // a single time.
  const std::string both = tripIn(group, member.token, {{"title", "both ways"}}, "2026-01-02T10:00:00Z");
  const std::string oldest = tripIn(group, member.token, {{"title", "oldest"}}, "2026-01-01T10:00:00Z");
  // Not visible to the member: deleted, and another group's without a membership.
  const std::string removed = tripIn(group, member.token, {{"title", "removed"}}, "2026-01-10T10:00:00Z");
  // This trip has a later creation time than the visible ones, so it would come first if deletion
  // did not hide it.
  ASSERT_EQ(call("DELETE", "/api/trips/" + removed).status, 204);
  tripIn(otherGroup, outsider.token, {{"title", "theirs"}}, "2026-01-11T10:00:00Z");
  {
    db::Session s(server().db());
    for (const auto& [trip, role] : {std::pair{shared, "viewer"}, std::pair{both, "editor"}}) {
      model::TripMember m;
      m.trip_id = trip;
      m.user_id = member.id;
      m.role = role;
      model::insert(s, m);
    }
  }
  const TestUser loner = makeUser();  // in no group

  // One request: path is the raw query string, query is what it should be understood as, and rows
  // is the expected size of the page. With nine visible trips, a limit of 4 gives pages of 4, 4, 1
  // and 0. Eight of the nine are in the member's group.
  struct Case {
    std::string who, path;
    PageQuery query;
    std::size_t rows;
  } cases[] = {
      {"member", "", {}, 9},
      {"member", "?limit=4", {{}, 1, 4}, 4},
      {"member", "?limit=4&page=2", {{}, 2, 4}, 4},
      {"member", "?limit=4&page=3", {{}, 3, 4}, 1},
      {"member", "?limit=4&page=4", {{}, 4, 4}, 0},
      {"member", "?limit=3&page=3", {{}, 3, 3}, 3},
      {"member", "?limit=9", {{}, 1, 9}, 9},
      {"member", "?limit=100", {{}, 1, 100}, 9},
      {"member", "?page=-3&limit=-1", {}, 9},
      {"member", "?page=9223372036854775807&limit=100", {{}, 1000000000, 100}, 0},
      {"member", "?group_id=" + group, {group}, 8},
      {"member", "?group_id=" + group + "&limit=8&page=2", {group, 2, 8}, 0},
      {"member", "?group_id=" + otherGroup, {otherGroup}, 1},
      {"member", "?group_id=" + otherGroup + "&limit=1&page=2", {otherGroup, 2, 1}, 0},
      {"member", "?group_id=not-a-uuid", {"not-a-uuid"}, 0},
      {"member", "?group_id=", {}, 9},
      {"outsider", "", {}, 2},
      {"loner", "", {}, 0},
  };
  // The reference signs with the server's own secret.
  const std::string& secret = server().cfg().MediaURLSecret;
  for (const auto& c : cases) {
    const TestUser& who = c.who == "member" ? member : c.who == "outsider" ? outsider : loner;
    const auto res = call("GET", "/api/trips" + c.path, nullptr, who.token);
    ASSERT_EQ(res.status, 200) << c.who << c.path << res.body;
    // Signatures are blanked on both sides, since the two renderings may fall in different
    // seconds.
    EXPECT_EQ(withoutSignatures(res.body), withoutSignatures(referencePage(server().db(), secret, who.id, c.query)))
        << c.who << c.path;
    // A separate count, because two equally wrong empty pages would pass the comparison.
    EXPECT_EQ(res.json().at("data").as_array().size(), c.rows) << c.who << c.path;
  }

  // The rows hold what the comparison is meant to cover.
  const auto page = call("GET", "/api/trips").json();
  const auto& rows = page.at("data").as_array();
  ASSERT_EQ(rows.size(), 9u);
  // Finds a row by trip id. It returns a reference into page, which therefore has to stay alive,
  // and throws when the trip is not listed.
  const auto row = [&](const std::string& id) -> const json::object& {
    for (const auto& r : rows)
      if (r.at("id") == id.c_str()) return r.as_object();
    throw std::runtime_error("no row " + id);
  };
  EXPECT_EQ(rows[0].at("id"), awkward.c_str());
  EXPECT_EQ(rows[8].at("id"), oldest.c_str());
  // This value does not fit in 32 bits and must come back as a whole number.
  EXPECT_EQ(row(awkward).at("ai_suggestions").at("n"), 123456789012LL);
  // The uid, the suggestions and the cover are left out when empty, while the NULL user,
  // destination and dates keep their keys.
  EXPECT_EQ(keysOf(row(bare)), (std::vector<std::string>{"id", "user_id", "title", "destination", "start_date",
                                                          "end_date", "status", "group_id", "created_at", "updated_at"}));
  EXPECT_TRUE(row(bare).at("start_date").is_null());
  EXPECT_EQ(row(storedCover).at("cover_photo_url"), "https://img.example/c.jpg?a=1&b=\"2\"");
  const std::string url(row(photoCover).at("cover_photo_url").as_string());
  // rfind with position 0 tests for a prefix; the signature after it varies.
  EXPECT_EQ(url.rfind("/api/photos/" + cover + "/file?size=thumb&st=", 0), 0u) << url;
  EXPECT_FALSE(row(emptyMap).contains("ai_suggestions"));
  // A NULL update time is shown as the epoch.
  EXPECT_EQ(row(nullMap).at("updated_at"), "1970-01-01T00:00:00Z");
  // 09:30:00.5 at +09:00 is 00:30:00.5 in UTC, and the fraction survives.
  EXPECT_EQ(row(nullMap).at("start_date"), "2026-05-01T00:30:00.5Z");
  EXPECT_EQ(row(shared).at("group_id"), otherGroup.c_str());
}

// Photos that cannot be read leave the covers empty; the trips are still listed.
TEST_P(TripListText, AFailedPhotoReadLeavesTheCoversEmpty) {
  // Created a day after the other trip, so it is row 0 and the trip with the photo is row 1.
  const std::string stored = tripIn(group, member.token, {{"title", "stored"}}, "2026-01-02T10:00:00Z");
  set(stored, "cover_photo_url = ?", {std::string("https://img.example/s.jpg")});
  const std::string fromPhoto = tripIn(group, member.token, {{"title", "from a photo"}}, "2026-01-01T10:00:00Z");
  photoAt(fromPhoto, "2026-01-01T00:00:00Z");
  // Makes sure the cover is there while photos can be read; otherwise its absence later would
  // prove nothing.
  ASSERT_TRUE(call("GET", "/api/trips").json().at("data").at(1).as_object().contains("cover_photo_url"));
  {
    db::Session s(server().db());
    // With the table renamed, a statement that reads photos fails while trips stays readable.
    model::exec(s, "ALTER TABLE photos RENAME TO photos_away", {});
  }
  LogCapture logs;
  const auto res = call("GET", "/api/trips");
  {
    // The name is restored before the first assertion on the response, because a failing ASSERT
    // returns at once and would leave the table renamed.
    db::Session s(server().db());
    model::exec(s, "ALTER TABLE photos_away RENAME TO photos", {});
  }
  ASSERT_EQ(res.status, 200) << res.body;
  const auto body = res.json();
  const auto& rows = body.at("data").as_array();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("cover_photo_url"), "https://img.example/s.jpg");
  EXPECT_EQ(rows[1].at("id"), fromPhoto.c_str());
  // The key is missing altogether, not present with an empty string.
  EXPECT_FALSE(rows[1].as_object().contains("cover_photo_url"));
  EXPECT_EQ(logs.withMsg("trip covers unavailable").size(), 1u) << "the cause is logged";
}

// A derived fixture is a suite of its own and needs its own instantiation to run on the database
// kinds.
INSTANTIATE_TEST_SUITE_P(Db, TripListText, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
