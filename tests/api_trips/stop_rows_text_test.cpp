// The trip-places answer is written as text row by row; it must be byte for byte the array
// of stop rows serialised, over every kind of row a trip holds.
#include "core/json_text.hpp"
#include "trips/itinerary.hpp"
#include "trips_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

// Compares the body of the list route with the rows from listStopRowsFromContainers put through
// serializeJson. The stops are added through the API, then SQL fills their columns and those of a
// place with values that are hard to write as text. Both sides read the database after the last of
// these writes, so they must see the same rows.
TEST_P(TripsApi, PlacesListTextEqualsTheSerialisedRows) {
  const std::string trip = makeTrip("2026-05-01", "2026-05-03");
  const std::string slot = makeSlot(trip, 2);
  const auto a = addStop(trip, {{"place_id", museum}, {"day_number", 1}, {"personal_notes", "Say \"hi\" \\ \n\t\x01 ✓"}});
  const auto b = addStop(trip, {{"place_id", temple}, {"day_number", 2}, {"slot_id", slot}});
  const auto c = addStop(trip, {{"place_id", cafe}, {"day_number", 0}});
  addStop(trip, {{"place_id", parking}, {"day_number", 1}, {"is_backup", true}});
  addStop(trip, {{"place_id", museum}, {"day_number", 3}});
  {
    db::Session s(server().db());
    // The metadata holds a null, nested values, an exponent and a number beyond 32 bits, where two
    // ways of writing JSON could easily differ.
    model::exec(s, "UPDATE places SET metadata = ?, photo_url = ?, google_maps_url = ? WHERE id = ?",
                {R"({"rating":4.25,"tags":["a","b"],"n":null,"deep":{"x":1e-7,"y":123456789012}})",
                 "https://img.example/p.jpg", "https://maps.example/?q=a&b=c", museum});
    // Written with SQL because the API refuses the temple as an access place: it is not a
    // transport place.
    model::exec(s,
                "UPDATE trip_stops SET transit_from_prev = ?, transit_mode_override = ?, "
                "arrival_place_id = ?, departure_place_id = ?, visited_at = ? WHERE id = ?",
                {R"({"mode":"walk","minutes":12.5})", "transit", cafe, temple,
                 *parseTimestamp("2026-05-02T10:11:12.5Z"), std::string(b.at("id").as_string())});
    model::exec(s, "UPDATE trip_stops SET arrival_place_id = ? WHERE id = ?",
                {foreign, std::string(c.at("id").as_string())});
    // Deletes the arrival place just given to the shortlisted cafe, so one row refers to a place
    // that is gone.
    model::exec(s, "UPDATE places SET deleted_at = created_at WHERE id = ?", {foreign});
    model::exec(s, "UPDATE trip_stops SET departure_place_id = ? WHERE id = ?",
                {museum, std::string(a.at("id").as_string())});
  }

  json::object expected;
  {
    db::Session s(server().db());
    expected["data"] = trips::listStopRowsFromContainers(s, trip);
  }
  // Stops here if rows are missing, since two empty lists would compare equal and prove nothing.
  ASSERT_EQ(expected["data"].as_array().size(), 5u);
  const auto res = call("GET", "/api/trips/" + trip + "/places");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, serializeJson(expected));
}

}  // namespace
}  // namespace wl::test
