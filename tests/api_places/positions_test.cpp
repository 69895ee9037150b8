// Every write of a position through HTTP (places, imported places, events, a photo's position)
// keeps it on the globe, and stored text never holds NUL.
#include <functional>

#include "core/crypto.hpp"
#include "model/photo.hpp"
#include "places_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

// Sends positions on, at and beyond the limits of the globe through six HTTP writes, and checks
// both the answers and the rows they leave. The updates need rows that already exist, so a place,
// an event and a photo are made first, the photo through the model layer and not through HTTP. A
// second test sends text holding NUL in several fields and then counts rows to show that nothing
// was stored. Both tests trust the database over the status code: after the requests they query
// the tables directly. Everything runs once for each database kind.
class PositionsApi : public PlacesApi {
 protected:
  // A photo of a trip in group A, written directly (uploads take their position from EXIF).
  std::string photoOfGroupA() {
    auto trip = call("POST", "/api/trips", json::object{{"title", "T"}, {"start_date", "2024-05-01"},
                                                        {"end_date", "2024-05-02"}, {"group_id", groupA}});
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed creation is only
    // recorded here and the code goes on to read the id.
    EXPECT_EQ(trip.status, 201) << trip.body;
    db::Session s(server().db());
    model::Photo p;
    p.trip_id = std::string(trip.json().at("id").as_string());
    p.user_id = member.id;
    p.r2_key = "photos/x/" + crypto::uuidV4() + "-original.jpg";
    p.media_type = "photo";
    model::insert(s, p);
    return p.id;
  }

  // Rows of `table` whose position is off the globe.
  long long offTheGlobe(const std::string& table) {
    // Counts with strict comparisons, so 90 and 180 themselves are on the globe, and a row whose
    // lat and lng are both NULL is not counted. The table name is joined into the SQL because a
    // placeholder can stand only for a value; the caller passes literals.
    db::Session s(server().db());
    long long n = 0;
    model::queryRows(s, "SELECT COUNT(*) FROM " + table + " WHERE lat > 90 OR lat < -90 OR lng > 180 OR lng < -180",
                     {}, [&](const soci::row& r) { n = model::getInt(r, 0); });
    return n;
  }
};

TEST_P(PositionsApi, EveryPositionWriteStaysOnTheGlobe) {
  const std::string placeId = place(groupA, "kept", 1, 2);
  auto event = call("POST", "/api/events", json::object{{"name", "E"}, {"lat", 1}, {"lng", 2}});
  ASSERT_EQ(event.status, 201) << event.body;
  const std::string eventId(event.json().at("id").as_string());
  const std::string photoId = photoOfGroupA();

  using Write = std::function<HttpResult(double lat, double lng)>;
  // Each entry hides its verb, path and body shape behind one call taking lat and lng, so another
  // position write is covered by adding an entry. The lambdas hold references to the ids above and
  // must not outlive this test.
  const std::pair<const char*, Write> writes[] = {
      {"create place",
       [&](double lat, double lng) {
         return call("POST", "/api/places", json::object{{"name", "p"}, {"group_id", groupA}, {"lat", lat}, {"lng", lng}});
       }},
      {"update place",
       [&](double lat, double lng) {
         return call("PUT", "/api/places/" + placeId, json::object{{"lat", lat}, {"lng", lng}});
       }},
      {"import",
       [&](double lat, double lng) {
         // Here the position sits one level down, in an element of places, so the range check has
         // to reach nested objects too.
         json::object doc{{"trip", {{"title", "Imported"}}},
                          {"places", json::array{{{"id", "p1"}, {"name", "imported"}, {"lat", lat}, {"lng", lng}}}},
                          {"group_id", groupA}};
         return call("POST", "/api/trips/import", doc);
       }},
      {"create event",
       [&](double lat, double lng) {
         return call("POST", "/api/events", json::object{{"name", "e"}, {"lat", lat}, {"lng", lng}});
       }},
      {"update event",
       [&](double lat, double lng) {
         return call("PUT", "/api/events/" + eventId, json::object{{"lat", lat}, {"lng", lng}});
       }},
      {"photo location",
       [&](double lat, double lng) {
         return call("PUT", "/api/photos/" + photoId + "/location", json::object{{"lat", lat}, {"lng", lng}});
       }},
  };
  struct Case {
    double lat, lng;
    const char* error;  // nullptr: accepted
  };
  // Five refused pairs come first, then the four corners that are just allowed. The pair 999, 999
  // breaks both limits and expects the latitude message, so latitude is reported first. The pair
  // 90, -180 must stay last, because the closing queries look for exactly that position.
  const Case cases[] = {
      {90.0001, 10, "invalid latitude"},  {-91, 10, "invalid latitude"},   {10, 180.5, "invalid longitude"},
      {10, -181, "invalid longitude"},    {999, 999, "invalid latitude"},  {90, 180, nullptr},
      {-90, -180, nullptr},               {-90, 180, nullptr},             {90, -180, nullptr},
  };
  for (const auto& [name, write] : writes) {
    for (const auto& c : cases) {
      auto res = write(c.lat, c.lng);
      // Names the failing combination, for example "create place 90.000100,10.000000", since
      // to_string prints six decimals.
      const std::string at = std::string(name) + " " + std::to_string(c.lat) + "," + std::to_string(c.lng);
      if (c.error) {
        EXPECT_EQ(res.status, 400) << at << " " << res.body;
        EXPECT_EQ(res.json().at("error"), c.error) << at;
      } else {
        EXPECT_LT(res.status, 300) << at << " " << res.body;
      }
    }
  }
  // A 400 alone does not prove that the write was dropped, so the stored rows are checked as well.
  for (const char* table : {"places", "events", "photos"}) EXPECT_EQ(offTheGlobe(table), 0) << table;
  // The last accepted write of each kind is what is stored.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM places WHERE id = ? AND lat = 90 AND lng = -180", placeId), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE id = ? AND lat = 90 AND lng = -180", photoId), 1);
}

TEST_P(PositionsApi, TextHoldingNulIsRefusedAndNothingIsStored) {
  // The length is given because the constructor taking only a C string would stop at the NUL and
  // leave just "a".
  const std::string nul("a\0b", 3);
  // The NUL appears in turn in a required field, an optional one, a nested value and a nested key,
  // so a check of top-level values alone would fail here.
  const json::object bodies[] = {
      {{"name", nul}, {"group_id", groupA}},
      {{"name", "ok"}, {"group_id", groupA}, {"notes", nul}},
      {{"name", "ok"}, {"group_id", groupA}, {"metadata", {{"k", nul}}}},
      {{"name", "ok"}, {"group_id", groupA}, {"metadata", {{nul, "v"}}}},
  };
  for (const auto& body : bodies) {
    auto res = call("POST", "/api/places", body);
    EXPECT_EQ(res.status, 400) << json::serialize(body) << " " << res.body;
    EXPECT_EQ(res.json().at("error"), "text must not contain NUL characters") << json::serialize(body);
  }
  // Made after the refused creations, so it should be the only place in the group when the rows
  // are counted.
  const std::string kept = place(groupA, "kept");
  auto renamed = call("PUT", "/api/places/" + kept, json::object{{"name", nul}});
  EXPECT_EQ(renamed.status, 400) << renamed.body;
  // The %00 decodes to NUL in the search text: reads are held to the same rule as writes and do
  // not search for a shortened text.
  auto listed = call("GET", "/api/places?q=a%00b");
  EXPECT_EQ(listed.status, 400) << listed.body;
  EXPECT_EQ(listed.json().at("error"), "text must not contain NUL characters");

  // One row means that none of the four refused creations left anything behind; the next query
  // shows that the refused rename kept the old name.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM places WHERE group_id = ?", groupA), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM places WHERE id = ? AND name = 'kept'", kept), 1);
}

INSTANTIATE_TEST_SUITE_P(Db, PositionsApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
