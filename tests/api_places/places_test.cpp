// The place library through HTTP: create with de-duplication, listing with filters and paging,
// filter values, update, archive, delete guarded by references, and the group scope.
#include <algorithm>
#include <cctype>
#include <map>

#include "places_fixture.hpp"
#include "support/log_capture.hpp"
#include "model/photo.hpp"
#include "model/trip.hpp"
#include "model/trip_container.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

// Percent-encodes a query value byte by byte, so that '%', '&' and spaces reach the server as
// data: "50%" becomes "50%25" and a space "%20". The loop variable must be unsigned, because a
// negative char would be invalid for isalnum and would give a negative index into the digit table.
std::string enc(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Takes its argument by value so it can sort a temporary. It is for tests that care which places
// are returned, not in what order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_P(PlacesApi, CreateStoresPlaceWithNormalisedCategory) {
  auto res = call("POST", "/api/places",
                  json::object{{"name", "Blue Bottle"}, {"group_id", groupA}, {"lat", 35.01}, {"lng", 135.7},
                               {"category", " cafe "}, {"country", "JP"}, {"city", "Kyoto"},
                               {"metadata", {{"google_photo_name", "p/1"}}}});
  ASSERT_EQ(res.status, 201) << res.body;
  auto o = res.json().as_object();
  // Optional fields without a value, such as google_place_id, are left out entirely, while text
  // fields that were not given, such as the address, are still listed.
  EXPECT_EQ(keysOf(o), (std::vector<std::string>{"id", "group_id", "name", "lat", "lng", "category",
                                                 "country", "city", "address", "notes", "metadata",
                                                 "google_maps_url", "status", "source", "created_at",
                                                 "updated_at"}));
  EXPECT_EQ(o.at("category"), "cafe");
  EXPECT_EQ(o.at("status"), "active");
  EXPECT_EQ(o.at("source"), "manual");
  EXPECT_EQ(o.at("metadata").at("google_photo_name"), "p/1");

  // An unknown category does not fail the request; it is stored as an empty string. The match is
  // case-sensitive after trimming, so "Cafe" is lost while " cafe " above was kept.
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {{"Cafe", ""}, {"gym", ""}, {"train_station", "train_station"}, {"", ""}};
  for (const auto& c : cases) {
    auto r = call("POST", "/api/places", json::object{{"name", "x"}, {"group_id", groupA}, {"category", c.given}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json().at("category"), c.stored) << c.given;
  }
}

TEST_P(PlacesApi, CreateRejectsBadInputWithoutWriting) {
  const std::string longText(70000, 'x');
  // The rows also fix which error wins: an empty object complains about the name before the group.
  // A foreign group and a malformed group id get the same 404, so a caller cannot find out which
  // groups exist.
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"{\"name\":", 400, "invalid request body"},
      {"[]", 400, "invalid request body"},
      {json::serialize(json::object{{"name", 5}, {"group_id", groupA}}), 400, "invalid request body"},
      {json::serialize(json::object{{"name", "x"}, {"group_id", groupA}, {"lat", "north"}}), 400,
       "invalid request body"},
      {json::serialize(json::object{{"name", "x"}, {"group_id", groupA}, {"metadata", json::array{1}}}),
       400, "invalid request body"},
      // Too large for a double: it would be stored as infinity.
      {R"({"name":"x","group_id":")" + groupA + R"(","lat":1e400})", 400, "invalid request body"},
      {"{}", 400, "name is required"},
      {json::serialize(json::object{{"name", "x"}}), 400, "group_id is required"},
      {json::serialize(json::object{{"name", "x"}, {"group_id", groupC}}), 404, "group not found"},
      {json::serialize(json::object{{"name", "x"}, {"group_id", "nope"}}), 404, "group not found"},
      {json::serialize(json::object{{"name", longText}, {"group_id", groupA}}), 400, "name is too long"},
      {json::serialize(json::object{{"name", "x"}, {"group_id", groupA}, {"notes", longText}}), 400,
       "notes is too long"},
  };
  // The raw client is used because some bodies are not valid JSON and `call` could not produce
  // them.
  auto c = client();
  c.setBearer(member.token);
  for (const auto& tc : cases) {
    auto res = c.post("/api/places", tc.body);
    EXPECT_EQ(res.status, tc.status) << tc.body.substr(0, 80);
    EXPECT_EQ(res.json().at("error"), tc.error.c_str()) << res.body;
    EXPECT_EQ(res.json().at("code"), ("HTTP_" + std::to_string(tc.status)).c_str());
  }
  // The count is taken after the whole table of bad requests, so a single row written before a
  // check failed would show up here.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM places WHERE group_id = ?", groupA), 0);
}

TEST_P(PlacesApi, CreateDeduplicatesByGooglePlaceIdWithinGroup) {
  // The id is trimmed before it is stored, which is why the second request with plain "gp1" finds
  // this row. Giving such an id also turns the source from "manual" into "google".
  auto first = call("POST", "/api/places",
                    json::object{{"name", "Tower"}, {"group_id", groupA}, {"google_place_id", " gp1 "}});
  ASSERT_EQ(first.status, 201) << first.body;
  const auto id = first.json().at("id");
  EXPECT_EQ(first.json().at("google_place_id"), "gp1");
  EXPECT_EQ(first.json().at("source"), "google");

  // A repeat answers 200 with the existing place and ignores the new name, so it does not act as
  // an update.
  auto again = call("POST", "/api/places", json::object{{"name", "Renamed"}, {"group_id", groupA}, {"google_place_id", "gp1"}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json().at("id"), id);
  EXPECT_EQ(again.json().at("name"), "Tower");

  // Archived places still take part in the match. Creating one again makes the old row active
  // under its old id instead of adding a second row.
  ASSERT_EQ(call("PUT", "/api/places/" + std::string(id.as_string()) + "/archive").status, 200);
  auto revived = call("POST", "/api/places", json::object{{"name", "Tower"}, {"group_id", groupA}, {"google_place_id", "gp1"}});
  EXPECT_EQ(revived.status, 200);
  EXPECT_EQ(revived.json().at("id"), id);
  EXPECT_EQ(revived.json().at("status"), "active");

  // The match is made within one group, so the same Google id in group B is a new place with its
  // own id.
  auto otherGroup = call("POST", "/api/places", json::object{{"name", "Tower"}, {"group_id", groupB}, {"google_place_id", "gp1"}});
  EXPECT_EQ(otherGroup.status, 201);
  EXPECT_NE(otherGroup.json().at("id"), id);
}

TEST_P(PlacesApi, ListShowsOnlyPlacesOfTheCallersGroups) {
  place(groupA, "in A");
  place(groupB, "in B");
  place(groupC, "in C");
  // Asking for a foreign or malformed group is not an error but gives an empty list. The
  // administrator belongs to no group and so sees nothing: the role does not widen the scope of
  // this list.
  struct Case {
    std::string query;
    std::string token;
    std::vector<std::string> want;
  } cases[] = {
      {"", member.token, {"in A", "in B"}},
      {"?group_id=" + groupB, member.token, {"in B"}},
      {"?group_id=" + groupC, member.token, {}},
      {"?group_id=not-a-uuid", member.token, {}},
      {"", outsider.token, {"in C"}},
      {"", admin.token, {}},
  };
  for (const auto& c : cases) {
    auto res = call("GET", "/api/places" + c.query, nullptr, c.token);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(sorted(names(res.json())), c.want) << c.query;
    EXPECT_TRUE(res.json().at("data").is_array());
  }
}

// The names come in pairs that tell text from pattern. If '%' or '_' worked as a wildcard, "50%"
// would also find "Ramen 500" and "a_b" would also find "axb".
TEST_P(PlacesApi, ListFiltersByTextCategoryAndLocation) {
  place(groupA, "Ramen 50% off");
  place(groupA, "Ramen 500");
  place(groupA, "axb");
  place(groupA, "a_b");
  place(groupA, "Cafe Blue", 0, 0, {{"category", "cafe"}, {"country", "JP"}, {"city", "Kyoto"}});
  place(groupA, "Museum X", 0, 0, {{"category", "museum"}, {"country", "JP"}, {"city", "Osaka"}, {"notes", "Quiet HALL"}});
  const auto archived = place(groupA, "Old Cafe", 0, 0, {{"category", "cafe"}});
  ASSERT_EQ(call("PUT", "/api/places/" + archived + "/archive").status, 200);

  // This order is by byte value, as `sorted` produces it: '%' comes before '0', and capitals come
  // before small letters. The archived "Old Cafe" is absent, although it would match the cafe
  // searches.
  const std::vector<std::string> all{"Cafe Blue", "Museum X", "Ramen 50% off", "Ramen 500", "a_b", "axb"};
  // The search text is trimmed, ignores case and also looks at city and notes; one made only of
  // spaces filters nothing. The category value is a comma-separated list whose blank entries are
  // skipped.
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"q=" + enc("50%"), {"Ramen 50% off"}},
      {"q=" + enc("a_b"), {"a_b"}},
      {"q=" + enc("  cafe BLUE  "), {"Cafe Blue"}},
      {"q=" + enc("   "), all},
      {"q=kyoto", {"Cafe Blue"}},
      {"q=hall", {"Museum X"}},
      {"category=" + enc(" cafe, ,museum "), {"Cafe Blue", "Museum X"}},
      {"country=JP&city=Osaka", {"Museum X"}},
      {"category=bar", {}},
  };
  for (const auto& c : cases) {
    auto res = call("GET", "/api/places?" + c.query);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(sorted(names(res.json())), c.want) << c.query;
    // The default page of 20 is larger than any result here, so the total must equal the number of
    // rows. A total counted without the same filters would fail.
    EXPECT_EQ(res.json().at("total").as_int64(), static_cast<long long>(c.want.size())) << c.query;
  }
}

// With 25 places and 10 a page, page 3 skips 20 and keeps the five oldest. Newest first, these are
// p4 down to p0.
TEST_P(PlacesApi, ListPagesNewestFirstAndToleratesOddPaging) {
  for (int i = 0; i < 25; ++i) place(groupA, "p" + std::to_string(i));
  auto res = call("GET", "/api/places?page=3&limit=10");
  ASSERT_EQ(res.status, 200);
  auto o = res.json().as_object();
  EXPECT_EQ(keysOf(o), (std::vector<std::string>{"data", "limit", "page", "total"}));
  EXPECT_EQ(names(o), (std::vector<std::string>{"p4", "p3", "p2", "p1", "p0"}));
  EXPECT_EQ(o.at("total"), 25);

  // Values that are negative, fractional or not numbers fall back to page 1 and limit 20. A
  // readable limit above 500 is cut to 500, but one too long for 64 bits counts as unreadable and
  // gives 20. The cut must come before the offset is computed: two pages of 9223372036854775807
  // rows would overflow. The page number is returned as asked, even far past the end.
  struct Case {
    std::string query;
    long long page, limit;
    std::size_t rows;
  } cases[] = {
      {"page=-1&limit=-5", 1, 20, 20},
      {"page=abc&limit=1.5", 1, 20, 20},
      {"page=99999999999999&limit=10", 99999999999999, 10, 0},
      // A page holds at most 500 places, however many are asked for.
      {"page=3&limit=9223372036854775807", 3, 500, 0},
      {"page=1&limit=100000", 1, 500, 25},
      {"page=1&limit=99999999999999999999", 1, 20, 20},
  };
  for (const auto& c : cases) {
    auto r = call("GET", "/api/places?" + c.query);
    ASSERT_EQ(r.status, 200) << c.query << r.body;
    EXPECT_EQ(r.json().at("page").as_int64(), c.page) << c.query;
    EXPECT_EQ(r.json().at("limit").as_int64(), c.limit) << c.query;
    EXPECT_EQ(r.json().at("data").as_array().size(), c.rows) << c.query;
    EXPECT_EQ(r.json().at("total"), 25) << c.query;
  }
}

TEST_P(PlacesApi, FiltersGroupCountriesAndCitiesLargestFirst) {
  place(groupA, "a", 0, 0, {{"country", "JP"}, {"city", "Kyoto"}});
  place(groupA, "b", 0, 0, {{"country", "JP"}, {"city", "Osaka"}});
  place(groupA, "c", 0, 0, {{"country", "JP"}, {"city", "Osaka"}});
  place(groupB, "d", 0, 0, {{"country", "FR"}, {"city", "Paris"}});
  place(groupA, "no country", 0, 0, {{"city", "Nowhere"}});
  place(groupC, "e", 0, 0, {{"country", "DE"}, {"city", "Berlin"}});
  const auto archived = place(groupA, "f", 0, 0, {{"country", "IT"}, {"city", "Rome"}});
  ASSERT_EQ(call("PUT", "/api/places/" + archived + "/archive").status, 200);

  auto res = call("GET", "/api/places/filters");
  ASSERT_EQ(res.status, 200) << res.body;
  // Countries come in alphabetical order, and the size decides only among the cities of one
  // country: FR with one place precedes JP, where Osaka with two precedes Kyoto with one. The
  // place without a country, the archived one and the outsider's are not counted. Comparing the
  // serialised text also fixes the order of the keys.
  EXPECT_EQ(json::serialize(res.json()),
            R"({"data":[{"country":"FR","city":"Paris","count":1},)"
            R"({"country":"JP","city":"Osaka","count":2},{"country":"JP","city":"Kyoto","count":1}]})");
  auto onlyB = call("GET", "/api/places/filters?group_id=" + groupB);
  EXPECT_EQ(onlyB.json().at("data").as_array().size(), 1u);
  auto outsideScope = call("GET", "/api/places/filters?group_id=" + groupC);
  EXPECT_EQ(json::serialize(outsideScope.json()), R"({"data":[]})");
}

TEST_P(PlacesApi, PlacesOutsideTheCallersGroupsAreNotFound) {
  const auto foreign = place(groupC, "theirs");
  // The ids cover a real place out of scope, a well-formed id that matches nothing and two that
  // are not UUIDs. "nearby-ish" starts like the fixed route /nearby and must still be treated as
  // an id.
  const std::string ids[] = {foreign, "00000000-0000-4000-8000-000000000000", "nearby-ish", "1"};
  struct Route {
    const char* method;
    std::string suffix;
    json::value body;
  } routes[] = {
      {"GET", "", nullptr},
      {"PUT", "", json::object{{"name", "mine now"}}},
      {"DELETE", "", nullptr},
      {"PUT", "/archive", nullptr},
      {"PUT", "/unarchive", nullptr},
      {"POST", "/reactions", json::object{{"rating", 5}}},
      {"GET", "/reactions", nullptr},
      {"DELETE", "/reactions", nullptr},
  };
  // Each id is tried on each route, and the answers must be identical, so a caller cannot tell a
  // foreign place from one that does not exist.
  for (const auto& id : ids) {
    for (const auto& r : routes) {
      auto res = call(r.method, "/api/places/" + id + r.suffix, r.body);
      EXPECT_EQ(res.status, 404) << r.method << " " << id << r.suffix;
      EXPECT_EQ(res.json().at("error"), "place not found") << res.body;
      EXPECT_EQ(res.json().at("code"), "HTTP_404");
    }
  }
  // The owner's view proves that the refused rename, archive and delete had no effect behind their
  // 404, and the count below shows the same for the reaction.
  auto res = call("GET", "/api/places/" + foreign, nullptr, outsider.token);
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.json().at("name"), "theirs");
  EXPECT_EQ(res.json().at("status"), "active");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM place_interactions WHERE place_id = ?", foreign), 0);
}

TEST_P(PlacesApi, UpdateChangesOnlyPresentKeys) {
  const auto id = place(groupA, "Cafe", 1, 2, {{"category", "cafe"}, {"notes", "n"}, {"metadata", {{"a", 1}}}});
  const auto before = call("GET", "/api/places/" + id).json();

  // The body that pairs a valid name with bad metadata shows that an update is all or nothing: the
  // name must not be stored when another key is refused.
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"{}", 200, "updated"},
      {R"({"lat":"x"})", 400, "invalid request body"},
      {R"({"lng":-1e400})", 400, "invalid request body"},
      {R"({"name":"changed","metadata":[1]})", 400, "invalid request body"},
      {"not json", 400, "invalid request body"},
  };
  auto c = client();
  c.setBearer(member.token);
  for (const auto& tc : cases) {
    auto res = c.put("/api/places/" + id, tc.body);
    EXPECT_EQ(res.status, tc.status) << tc.body;
    const auto o = res.json();
    EXPECT_EQ(o.at(tc.status == 200 ? "message" : "error"), tc.answer.c_str()) << tc.body;
  }
  EXPECT_EQ(call("GET", "/api/places/" + id).json(), before);  // not even updated_at moved

  // One request covers the rules for single keys. An unknown category is blanked as on create,
  // null leaves the notes alone, and metadata is replaced as a whole, so "a" is gone. A latitude
  // of 0 is a real value that must be stored, and the longitude stays 2 because its key is absent.
  auto res = c.put("/api/places/" + id, R"({"name":"Renamed","category":"gym","notes":null,"metadata":{"b":2},"lat":0})");
  ASSERT_EQ(res.status, 200) << res.body;
  auto after = call("GET", "/api/places/" + id).json();
  EXPECT_EQ(after.at("name"), "Renamed");
  EXPECT_EQ(after.at("category"), "");
  EXPECT_EQ(after.at("notes"), "n");
  EXPECT_EQ(after.at("metadata"), (json::object{{"b", 2}}));
  EXPECT_EQ(after.at("lat").to_number<double>(), 0.0);
  EXPECT_EQ(after.at("lng").to_number<double>(), 2.0);
  EXPECT_NE(after.at("updated_at"), before.at("updated_at"));
}

// The place lies at the centre of both map queries, so nothing but its status can keep it out of
// their answers. Reading it by id still works, which is how a client can find and restore it.
TEST_P(PlacesApi, ArchivedPlacesLeaveListsButStayReadable) {
  const auto id = place(groupA, "Shrine", 35, 135);
  ASSERT_EQ(call("PUT", "/api/places/" + id + "/archive").json().at("message"), "archived");
  EXPECT_EQ(names(call("GET", "/api/places").json()), std::vector<std::string>{});
  EXPECT_EQ(call("GET", "/api/places/nearby?lat=35&lng=135").json(), json::array{});
  EXPECT_EQ(call("GET", "/api/places/bounds?sw_lat=34&sw_lng=134&ne_lat=36&ne_lng=136").json(), json::array{});
  EXPECT_EQ(call("GET", "/api/places/" + id).json().at("status"), "archived");
  ASSERT_EQ(call("PUT", "/api/places/" + id + "/unarchive").json().at("message"), "unarchived");
  EXPECT_EQ(names(call("GET", "/api/places").json()), std::vector<std::string>{"Shrine"});
}

class PlaceDeleteApi : public PlacesApi {
 protected:
  // The container is looked up before the trip is deleted, so `addStop` can still put stops into a
  // deleted trip. The id must be read inside the transaction, after the insert that creates the
  // container.
  std::string makeTrip(bool deleted) {
    db::Tx tx(server().db());
    model::Trip t;
    t.title = "T";
    t.user_id = member.id;
    t.group_id = groupA;
    model::insert(tx, t);
    // Saving a trip makes its shortlist container; stops go there.
    model::queryRows(tx, "SELECT id FROM trip_containers WHERE trip_id = ? AND kind = 'shortlist'", {t.id},
                     [&](const soci::row& r) { container_[t.id] = model::getText(r, 0); });
    if (deleted) model::deleteByID<model::Trip>(tx, t.id);
    tx.commit();
    return t.id;
  }
  std::string addStop(const std::string& trip, const std::string& placeId,
                      std::optional<std::string> arrival = {}, std::optional<std::string> departure = {}) {
    db::Session s(server().db());
    model::TripStop st;
    st.trip_id = trip;
    // The trip must come from `makeTrip`. For any other id the subscript would add an empty entry,
    // and the stop would get an empty container id.
    st.container_id = container_[trip];
    st.place_id = placeId;
    st.arrival_place_id = std::move(arrival);
    st.departure_place_id = std::move(departure);
    model::insert(s, st);
    return st.id;
  }
  std::map<std::string, std::string> container_;
};

TEST_P(PlaceDeleteApi, DeleteRefusesWhileLiveStopsReferToThePlace) {
  const auto target = place(groupA, "Station", 0, 0, {{"category", "train_station"}});
  const auto other = place(groupA, "Hotel");
  const auto accessOnly = place(groupA, "Parking", 0, 0, {{"category", "parking"}});
  const auto trip = makeTrip(false);
  const auto deadTrip = makeTrip(true);
  // The target is the place of two stops and the arrival point of a third; accessOnly is just a
  // departure point. The stop in the deleted trip is extra and must not be counted.
  const std::vector<std::string> stops = {addStop(trip, target), addStop(trip, target),
                                          addStop(trip, other, target), addStop(trip, other, {}, accessOnly)};
  addStop(deadTrip, target);
  {
    db::Session s(server().db());
    model::Photo p;
    p.place_id = target;
    p.r2_key = "k";
    model::insert(s, p);
  }

  // trip_count counts stops, not trips: the target has 3 although they share one trip, and would
  // have 4 if the deleted trip counted. A stop that uses the place only for access is included
  // there and also in access_point_count. The error text names just the kinds of use that were
  // found.
  struct Case {
    std::string id;
    std::string body;
  } cases[] = {
      {target, R"({"access_point_count":1,"code":"HAS_REFERENCES","error":"place is used as a trip stop and as an arrival or departure point","photo_count":1,"trip_count":3})"},
      {accessOnly, R"({"access_point_count":1,"code":"HAS_REFERENCES","error":"place is used as an arrival or departure point","photo_count":0,"trip_count":1})"},
      {other, R"({"access_point_count":0,"code":"HAS_REFERENCES","error":"place is used as a trip stop","photo_count":0,"trip_count":2})"},
  };
  for (const auto& c : cases) {
    auto res = call("DELETE", "/api/places/" + c.id);
    EXPECT_EQ(res.status, 409);
    EXPECT_EQ(res.body, c.body);
  }
  EXPECT_EQ(call("GET", "/api/places/" + target).status, 200);

  {
    // Only the stops of the live trip are removed. The stop in the deleted trip and the photo
    // remain, and the delete then succeeds, so neither of them blocks it.
    db::Session s(server().db());
    for (const auto& st : stops) model::exec(s, "DELETE FROM trip_stops WHERE id = ?", {st});
  }
  auto res = call("DELETE", "/api/places/" + target);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, R"({"message":"deleted"})");
  EXPECT_EQ(call("GET", "/api/places/" + target).status, 404);
  // Deleting a place keeps its photos and only clears their link to it. The place row stays too,
  // marked by deleted_at, but the routes treat it as gone, so a second delete is a 404.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE place_id IS NULL AND r2_key = ?", "k"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM places WHERE id = ? AND deleted_at IS NOT NULL", target), 1);
  EXPECT_EQ(call("DELETE", "/api/places/" + target).status, 404);
}

// googletest matches instantiations to tests by suite name across the whole program. This one
// therefore also runs the PlacesApi tests of geo_queries_test.cpp when both are linked together,
// as well as the test defined below it.
INSTANTIATE_TEST_SUITE_P(Db, PlacesApi, DatabaseKinds(), DatabaseKindName());
// A read that fails is a 500 with the operation's message, never an empty list, and the
// database's own text reaches the log (and only the log).
TEST_P(PlacesApi, AFailedReadAnswers500AndLogsItsCause) {
  {
    // Renaming the table makes each read of places fail inside the database while the server, the
    // login and the groups keep working. The failure thus comes from the query itself.
    db::Session s(server().db());
    s.sql() << "ALTER TABLE places RENAME TO places_gone";
  }
  LogCapture logs;
  const struct {
    std::string path, message;
  } cases[] = {
      {"/api/places", "failed to list places"},
      {"/api/places/filters", "failed to list place filters"},
      {"/api/places/nearby?lat=25.033&lng=121.5654", "failed to find nearby places"},
      {"/api/places/bounds?sw_lat=9&sw_lng=9&ne_lat=11&ne_lng=11", "failed to find places in bounds"},
  };
  for (const auto& c : cases) {
    // Clearing before each request lets the counts below demand exactly one error line and one
    // request line for that request.
    logs.clear();
    auto res = call("GET", c.path);
    EXPECT_EQ(res.status, 500) << c.path << " " << res.body;
    EXPECT_EQ(res.json().at("error"), c.message.c_str()) << c.path;
    EXPECT_EQ(res.json().at("code"), "HTTP_500") << c.path;
    EXPECT_EQ(res.body.find("places_gone"), std::string::npos) << "the cause stays in the log";
    auto errors = logs.withMsg("request error");
    ASSERT_EQ(errors.size(), 1u) << c.path;
    EXPECT_EQ(errors[0].at("status"), 500);
    // Only the table name is looked for in the cause, so the check does not depend on the wording
    // of one database.
    EXPECT_NE(std::string(errors[0].at("cause").as_string()).find("places"), std::string::npos)
        << errors[0];
    auto requests = logs.withMsg("request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].at("status"), 500) << "the request line records the status sent";
  }
}

// PlaceDeleteApi is a suite of its own, so its tests need this in addition to the instantiation
// for PlacesApi.
INSTANTIATE_TEST_SUITE_P(Db, PlaceDeleteApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
