// The timeline and the export document are written as text; each must be byte for byte what
// the straightforward version gives: the operation's answer (or the rows) built into a tree of
// values and serialised.
#include "core/json_text.hpp"
#include "mediasign/mediasign.hpp"
#include "trips/timeline.hpp"
#include "trips/transfer.hpp"
#include "trips/trips.hpp"
#include "trips_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

// Seeds four trips of awkward shape and compares what the timeline and export routes send with a
// plainly built reference. For the timeline, referenceTimeline turns the answer of readTimeline
// into a tree of values; for the export, exportTrip supplies the document, and serializeJson
// writes both. Signatures are removed from the timeline texts before they are compared. Counts
// checked after each loop make sure that the seeded trips really contain the cases meant to be
// covered.
json::value timeOrNull(const std::optional<Time>& t) {
  return t ? json::value(formatRFC3339(*t)) : json::value(nullptr);
}

// A null pointer and an empty array both become JSON null, the form the timeline uses for a list
// without entries.
json::value listOrNull(const json::array* a) {
  return a && !a->empty() ? json::value(*a) : json::value(nullptr);
}

// The timeline operation's answer as a tree of values, the straightforward rendering.
json::object referenceTimeline(db::Database& db, const std::string& secret, const Caller& caller,
                               const std::string& tripId) {
  auto t = trips::readTimeline(db, caller, tripId);
  // Throws so that a refused read ends the test with its own message instead of a reference built
  // from nothing.
  if (!t) throw std::runtime_error("no timeline: " + t.error().message);
  // Days and stops hold indexes into t->photos, not photos, so one photo can be listed under two
  // stops of the same place.
  const auto photos = [&](const std::vector<std::size_t>& list) {
    json::array a;
    for (auto i : list) {
      const auto& p = t->photos[i];
      a.push_back(json::object{
          {"id", p.id},
          {"taken_at", timeOrNull(p.takenAt)},
          {"thumbnail_url", p.hasThumbnail ? mediasign::signedPhotoURL(secret, p.id, "thumb") : std::string()}});
    }
    return listOrNull(&a);
  };
  json::array days;
  for (const auto& d : t->days) {
    json::object day;
    // Without a date the key is left out, not set to null.
    if (d.date) day["date"] = formatDate(*d.date);
    day["day_number"] = d.number;
    day["photos"] = photos(d.photos);
    json::array places;
    // All stops lie in one array, and a day owns the half-open range from firstStop to endStop.
    // Equal bounds mean no places, which listOrNull turns into null.
    for (auto i = d.firstStop; i < d.endStop; ++i) {
      const auto& st = t->stops[i];
      // Boost.JSON keeps keys in the order they are inserted, so this order is part of the bytes
      // being compared.
      places.push_back(json::object{
          {"order", st.order},
          {"personal_notes", st.notes},
          {"photos", photos(st.photos)},
          {"place", json::object{{"category", st.category}, {"id", st.placeId}, {"lat", st.lat},
                                 {"lng", st.lng}, {"name", st.name}}},
          {"visited_at", timeOrNull(st.visitedAt)}});
    }
    day["places"] = listOrNull(&places);
    days.push_back(std::move(day));
  }
  json::array coordinates;
  // Longitude comes before latitude, as GeoJSON requires.
  for (const auto& [lng, lat] : t->route) coordinates.push_back(json::array{lng, lat});
  json::object out;
  out["days"] = std::move(days);
  // A trip without route points gets null, not a LineString with no coordinates.
  out["route"] = t->route.empty() ? json::value(nullptr)
                                  : json::value(json::object{{"coordinates", std::move(coordinates)},
                                                             {"type", "LineString"}});
  out["trip"] = model::toJson(t->trip);
  return out;
}

// Trips of every shape: dated with stops on the shortlist, in days and in a block, an
// alternative, access places and transit, awkward text and numbers, photos filed every way;
// undated; empty; a single stop.
struct AwkwardTrips {
  std::string dated, undated, empty, single;
};

class TripsText : public TripsApi {
 protected:
  AwkwardTrips seed();
};

AwkwardTrips TripsText::seed() {
  const auto tripWith = [&](json::object body) {
    body["group_id"] = group;
    auto res = call("POST", "/api/trips", body);
    EXPECT_EQ(res.status, 201) << res.body;
    return std::string(res.json().at("id").as_string());
  };
  const std::string dated = tripWith({{"title", "Ky\u014dto \"winter\" \\ \x7f"},
                                      {"start_date", "2026-05-01"}, {"end_date", "2026-05-04"}});
  // Created with dates like the others; the SQL below removes them once the stops are in place.
  const std::string undated = tripWith({{"title", "someday"}, {"start_date", "2026-05-01"}, {"end_date", "2026-05-02"}});
  const std::string empty = tripWith({{"title", ""}, {"start_date", "2026-05-01"}, {"end_date", "2026-05-01"}});
  const std::string single = tripWith({{"title", "one"}, {"start_date", "2026-05-01"}, {"end_date", "2026-05-02"}});

  // Mixes what JSON must escape (quotes, a backslash, control characters) with markup signs and
  // characters of two, three and four octets in UTF-8.
  const std::string odd = makePlace(group, "Caf\u00e9 \"Zo\u00eb\" <&> \\ \n\t\x01\x1f \u2603 \xF0\x9F\x97\xBB",
                                    "caf\u00e9", -122.41941, -33.8688);
  // An empty name and category and zero coordinates are real values here, though they could be
  // mistaken for missing ones.
  const std::string zero = makePlace(group, "", "", 0, 0);
  // 1e-7 calls for an exponent, and -180 is a whole number held as a floating-point one.
  const std::string tiny = makePlace(group, "tiny", "x", 1e-7, -180);
  const std::string slot = makeSlot(dated, 2);
  addStop(dated, {{"place_id", odd}, {"day_number", 1}, {"personal_notes", "line\nbreak \"q\" \u00e9\x01"}});
  addStop(dated, {{"place_id", museum}, {"day_number", 1}});
  addStop(dated, {{"place_id", temple}, {"day_number", 1}, {"is_backup", true}});
  const auto visited = addStop(dated, {{"place_id", tiny}, {"day_number", 2}, {"slot_id", slot}});
  addStop(dated, {{"place_id", zero}, {"day_number", 2}});
  addStop(dated, {{"place_id", cafe}, {"day_number", 0}});
  // Second stop of the same place, after the one on day 1: its photos have to appear under both.
  addStop(dated, {{"place_id", odd}, {"day_number", 4}});
  addStop(undated, {{"place_id", odd}, {"day_number", 0}});
  addStop(undated, {{"place_id", zero}, {"day_number", 0}});
  addStop(single, {{"place_id", tiny}, {"day_number", 1}});
  {
    db::Session s(server().db());
    model::exec(s, "UPDATE trips SET start_date = NULL, end_date = NULL WHERE id = ?", {undated});
    model::exec(s, "UPDATE trip_stops SET visited_at = ? WHERE id = ?",
                {*parseTimestamp("2026-05-02T10:11:12.5Z"), std::string(visited.at("id").as_string())});
    // The transit note holds an escape sequence inside stored JSON, so its text has to survive
    // being parsed and written again.
    model::exec(s,
                "UPDATE trip_stops SET transit_from_prev = ?, transit_mode_override = ?, "
                "arrival_place_id = ?, departure_place_id = ? WHERE id = ?",
                {R"({"mode":"walk","minutes":12.5,"note":"\u00e9\n"})", "transit", parking, parking,
                 std::string(visited.at("id").as_string())});
  }
  makePhoto(dated, odd, "2026-05-03T09:00:00Z");             // under the place, both stops
  makePhoto(dated, odd, std::nullopt, "");                    // under the place, untimed
  makePhoto(dated, std::nullopt, "2026-05-02T23:59:59.25Z", "");
  makePhoto(dated, std::nullopt, "2026-05-02T01:00:00Z");
  makePhoto(dated, temple, "2026-05-03T08:00:00Z");           // an alternative's place: by day
  makePhoto(dated, std::nullopt, "2026-04-30T12:00:00Z");     // before the start
  makePhoto(dated, std::nullopt, "2026-05-05T00:00:00Z");     // after the end
  makePhoto(dated, parking, std::nullopt);                    // nowhere
  makePhoto(undated, zero, "2026-05-02T01:00:00Z");
  makePhoto(undated, std::nullopt, "2026-05-02T01:00:00Z");   // no dates: nowhere
  makePhoto(single, std::nullopt, "2026-05-02T01:00:00Z");    // a day without places
  return {dated, undated, empty, single};
}

TEST_P(TripsText, TimelineEqualsTheSerialisedTree) {
  const auto [dated, undated, empty, single] = seed();
  // The reference is read without HTTP, so the caller that a token would identify is built by hand
  // from the fixture's member.
  Caller caller;
  caller.authenticated = true;
  caller.userId = member.id;
  for (const auto& trip : {dated, undated, empty, single}) {
    const auto res = call("GET", "/api/trips/" + trip + "/timeline");
    ASSERT_EQ(res.status, 200) << res.body;
    const std::string expected =
        serializeJson(referenceTimeline(server().db(), server().cfg().MediaURLSecret, caller, trip));
    // The reference signs its photo addresses separately from the route, so the signatures are not
    // expected to match.
    EXPECT_EQ(withoutSignatures(res.body), withoutSignatures(expected));
  }
  // The workspace holds what the comparison is meant to cover.
  const auto t = call("GET", "/api/trips/" + dated + "/timeline").json();
  const auto& days = t.at("days").as_array();
  // Day 0 has the cafe, and days 1, 2 and 4 have stops. Day 3 is listed only because of a photo.
  ASSERT_EQ(days.size(), 5u);
  // Day 1 was given three stops; the alternative is not shown. The first stop carries both photos
  // tagged with its place, one of them without a time.
  EXPECT_EQ(days[1].at("places").as_array().size(), 2u);
  EXPECT_EQ(days[1].at("places").as_array()[0].at("photos").as_array().size(), 2u);
  EXPECT_TRUE(days[1].at("photos").is_null());
  // The two untagged photos of May 2; the one taken at 23:59:59.25 still counts for that day.
  EXPECT_EQ(days[2].at("photos").as_array().size(), 2u);
  // The photo here is tagged with the temple, whose only stop is an alternative and not shown, so
  // it falls back to its day, which has no places.
  EXPECT_EQ(days[3].at("places"), nullptr);
}

TEST_P(TripsText, ExportEqualsTheSerialisedDocument) {
  const AwkwardTrips seeded = seed();
  for (const auto& trip : {seeded.dated, seeded.undated, seeded.empty, seeded.single}) {
    const auto res = call("GET", "/api/trips/" + trip + "/export");
    ASSERT_EQ(res.status, 200) << res.body;
    db::Session s(server().db());
    // The dereference relies on the trip being found, which the 200 above has already shown.
    EXPECT_EQ(res.body, serializeJson(trips::exportTrip(s, *trips::loadTrip(s, trip))));
  }
  const auto doc = call("GET", "/api/trips/" + seeded.dated + "/export").json();
  EXPECT_EQ(doc.at("slots").as_array().size(), 1u);
  // The export keeps every stop, with the shortlisted cafe and the alternative temple among them,
  // unlike the days of the timeline.
  EXPECT_EQ(doc.at("trip_places").as_array().size(), 7u);
  // A trip without stops exports its places as null, not as an empty array.
  EXPECT_TRUE(call("GET", "/api/trips/" + seeded.empty + "/export").json().at("places").is_null());
}

// GoogleTest does not pass instantiations on to derived fixtures, so TripsText needs this one for
// its tests to run, once for each kind of database.
INSTANTIATE_TEST_SUITE_P(Db, TripsText, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
