// The fast read paths answer byte for byte what the straightforward queries answer: search
// narrowed through the trigram index against a full scan, and nearby (coordinates first,
// whole rows for the kept few) against reading every row in the box.
#include <algorithm>
#include <cstdio>

#include "core/json_text.hpp"
#include "db/sql.hpp"
#include "geo/geo.hpp"
#include "places_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

constexpr double kLat = 35.0116, kLng = 135.7681;

std::string urlEncode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

class FastPaths : public PlacesApi {
 protected:
  // Inserts a place of `group` straight into the database; created_at is distinct for each.
  model::Place put(const std::string& group, std::string name, double lat, double lng,
                   std::string address = {}, std::string city = {}, std::string notes = {},
                   std::string status = "active") {
    model::Place p;
    p.group_id = group;
    p.name = std::move(name);
    p.lat = lat;
    p.lng = lng;
    p.address = std::move(address);
    p.city = std::move(city);
    p.notes = std::move(notes);
    p.status = std::move(status);
    p.created_at = *parseDate("2026-01-01") + std::chrono::seconds(++seq_);
    db::Session s(server().db());
    model::insert(s, p);
    return p;
  }
  void softDelete(const std::string& id) {
    db::Session s(server().db());
    model::exec(s, "UPDATE places SET deleted_at = created_at WHERE id = ?", {id});
  }
  int seq_ = 0;
};

TEST_P(FastPaths, SearchThroughTheIndexAnswersWhatAFullScanAnswers) {
  const bool postgres = GetParam() == "postgres";
  {
    db::Session s(server().db());
    if (postgres) {
      ASSERT_TRUE(db::indexExists(s, "idx_places_trgm_name"));
    } else {
      ASSERT_TRUE(server().db().placeTextIndex());
    }
  }
  const char* names[] = {"Golden Garden", "GARDEN of Light", "gärten haus", "Café Crème", "CAFÉ NOIR",
                         "100% Pure", "a_b corner", "abc", "Quote \"Q\" bar", "Main  Street",
                         "ga", "Straße 5", "東京タワー", "Tower", "garDEN"};
  const char* texts[] = {"", "12 Garden Road", "Kyoto", "rooftop garden at sunset", "ÉCOLE", "50%_off",
                         "Tokyo タワー", "back\\slash", "x"};
  int i = 0;
  for (const char* n : names) {
    for (int k = 0; k < 3; ++k, ++i) {
      const std::string& group = k == 2 ? groupC : (k ? groupB : groupA);
      auto p = put(group, n + std::string(k ? " " + std::to_string(k) : ""), kLat, kLng, texts[i % 9],
                   texts[(i + 3) % 9], texts[(i + 5) % 9], i % 7 == 0 ? "archived" : "active");
      if (i % 11 == 0) softDelete(p.id);
    }
  }
  // A place renamed after it was made, and one deleted from the table: the index follows.
  auto renamed = put(groupA, "Old name", kLat, kLng);
  auto gone = put(groupA, "Garden to remove", kLat, kLng);
  {
    db::Session s(server().db());
    model::exec(s, "UPDATE places SET name = ?, notes = ? WHERE id = ?", {"New garden name", "café", renamed.id});
    model::exec(s, "DELETE FROM places WHERE id = ?", {gone.id});
  }

  const char* queries[] = {"garden", "GARDEN", "gar", "ga", "g", "café", "CAFÉ", "afé", "100%", "%",
                           "_", "a_b", "\"q\"", "quote \"q", "main  street", "straße", "STRASSE",
                           "京タワ", "タワ", "東京", "zzz", "  garden ", "rden of l", "back\\sl",
                           "ÉCOLE", "école", "new garden", "remove"};
  auto answers = [&] {
    std::vector<std::string> out;
    for (const char* q : queries) {
      auto res = call("GET", "/api/places?limit=500&q=" + urlEncode(q));
      EXPECT_EQ(res.status, 200) << q;
      out.push_back(res.body);
    }
    return out;
  };
  const auto indexed = answers();
  if (postgres) {
    db::Session s(server().db());
    for (const char* c : {"name", "address", "city", "notes"}) {
      s.sql() << std::string("DROP INDEX idx_places_trgm_") + c;
    }
  } else {
    server().db().setPlaceTextIndex(false);
  }
  const auto scanned = answers();
  for (std::size_t k = 0; k < std::size(queries); ++k) EXPECT_EQ(indexed[k], scanned[k]) << queries[k];
  EXPECT_GT(json::parse(indexed[0]).at("total").as_int64(), 10);  // the comparison is not of empty sets
}

TEST_P(FastPaths, NearbyAnswersWhatReadingEveryRowInTheBoxAnswers) {
  // 90 of the caller's places at distinct distances up to 6 km in every direction (some
  // archived, some deleted), and places of a group the caller is not in.
  for (int i = 0; i < 90; ++i) {
    const double meters = 60.0 * (i + 1) + 0.37 * i;
    const double angle = i * 2.399963;  // golden angle: spread around the centre
    const double lat = kLat + meters * std::cos(angle) / geo::kMetersPerDegree;
    const double lng = kLng + meters * std::sin(angle) / (geo::kMetersPerDegree * std::cos(kLat * M_PI / 180));
    auto p = put(i % 2 ? groupA : groupB, "Spot " + std::to_string(i), lat, lng, "", "", "",
                 i % 13 == 0 ? "archived" : "active");
    if (i % 17 == 0) softDelete(p.id);
    put(groupC, "Other " + std::to_string(i), lat, lng);
  }
  const auto res = call("GET", "/api/places/nearby?lat=35.0116&lng=135.7681");
  ASSERT_EQ(res.status, 200);

  std::vector<model::PlaceWithDistance> all;
  {
    db::Session s(server().db());
    for (auto& p : model::select<model::Place>(
             s, {"(status = 'active' OR status IS NULL) AND group_id IN "
                 "(SELECT group_id FROM group_members WHERE user_id = ?)",
                 {member.id}})) {
      const double d = geo::HaversineMeters(kLat, kLng, p.lat, p.lng);
      if (d <= 5000) all.push_back({std::move(p), d});
    }
  }
  std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.distance_meters < b.distance_meters; });
  ASSERT_GT(all.size(), 50u);
  all.resize(50);
  json::array expected;
  for (const auto& h : all) expected.push_back(model::toJson(h));
  EXPECT_EQ(res.body, serializeJson(expected));
}

INSTANTIATE_TEST_SUITE_P(Db, FastPaths, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
