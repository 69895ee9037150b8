// The fast read paths answer byte for byte what the straightforward queries answer: search
// narrowed through the trigram index against a full scan, and nearby (coordinates first,
// whole rows for the kept few) against reading every row in the box.
#include <algorithm>
#include <cstdio>
#include <set>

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
  // Places whose group, state or time change after they were made: the index follows those too.
  auto moved = put(groupC, "Garden moved in", kLat, kLng);
  auto movedOut = put(groupA, "Garden moved out", kLat, kLng);
  auto archived = put(groupA, "Garden archived later", kLat, kLng);
  auto restored = put(groupA, "Garden restored", kLat, kLng, "", "", "", "archived");
  auto undeleted = put(groupB, "Garden undeleted", kLat, kLng);
  softDelete(undeleted.id);
  auto deletedLater = put(groupB, "Garden deleted later", kLat, kLng);
  auto older = put(groupA, "Garden made earlier", kLat, kLng);
  // A letter that folds to an ASCII one in the index (the Kelvin sign), which the LIKE keeps.
  put(groupA, "Kelvin Par\u212A", kLat, kLng);
  {
    db::Session s(server().db());
    model::exec(s, "UPDATE places SET name = ?, notes = ? WHERE id = ?", {"New garden name", "café", renamed.id});
    model::exec(s, "DELETE FROM places WHERE id = ?", {gone.id});
    model::exec(s, "UPDATE places SET group_id = ? WHERE id = ?", {groupA, moved.id});
    model::exec(s, "UPDATE places SET group_id = ? WHERE id = ?", {groupC, movedOut.id});
    model::exec(s, "UPDATE places SET status = 'archived' WHERE id = ?", {archived.id});
    model::exec(s, "UPDATE places SET status = 'active' WHERE id = ?", {restored.id});
    model::exec(s, "UPDATE places SET deleted_at = NULL WHERE id = ?", {undeleted.id});
    model::exec(s, "UPDATE places SET deleted_at = created_at WHERE id = ?", {deletedLater.id});
    model::exec(s, "UPDATE places SET created_at = ? WHERE id = ?",
                {*parseDate("2025-06-01"), older.id});
  }

  const char* searches[] = {"garden", "GARDEN", "gar", "ga", "g", "café", "CAFÉ", "afé", "100%", "%",
                         "_", "a_b", "\"q\"", "quote \"q", "main  street", "straße", "STRASSE",
                         "京タワ", "タワ", "東京", "zzz", "  garden ", "rden of l", "back\\sl",
                         "ÉCOLE", "école", "new garden", "remove", "park", "kelvin park"};
  std::vector<std::string> queries;
  for (const char* t : searches) queries.push_back("limit=500&q=" + urlEncode(t));
  // Pages, a group filter, and the other filters beside the text.
  for (const char* q : {"q=garden&limit=4", "q=garden&limit=4&page=3", "q=garden&limit=4&page=99",
                        "q=garden&group_id=GA", "q=garden&group_id=GC", "q=garden&group_id=nonsense",
                        "q=garden&category=park", "q=garden&city=Kyoto"}) {
    std::string query = q;
    if (auto at = query.find("GA"); at != std::string::npos) query.replace(at, 2, groupA);
    if (auto at = query.find("GC"); at != std::string::npos) query.replace(at, 2, groupC);
    queries.push_back(query);
  }
  auto answers = [&] {
    std::vector<std::string> out;
    for (const auto& q : queries) {
      auto res = call("GET", "/api/places?" + q);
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
  for (std::size_t k = 0; k < queries.size(); ++k) EXPECT_EQ(indexed[k], scanned[k]) << queries[k];
  // The comparison is not of empty sets, and the changed places are where they now belong.
  const auto garden = json::parse(indexed[0]);
  EXPECT_GT(garden.at("total").as_int64(), 10);
  std::set<std::string> found;
  for (const auto& p : garden.at("data").as_array()) found.insert(std::string(p.at("name").as_string()));
  for (const char* in : {"Garden moved in", "Garden restored", "Garden undeleted", "Garden made earlier"}) {
    EXPECT_TRUE(found.count(in)) << in;
  }
  for (const char* out : {"Garden moved out", "Garden archived later", "Garden deleted later"}) {
    EXPECT_FALSE(found.count(out)) << out;
  }
  EXPECT_EQ(garden.at("data").as_array().back().at("name").as_string(), "Garden made earlier");
  // "park": SQLite's LOWER leaves the Kelvin sign as it is, though the index folds it;
  // PostgreSQL's LOWER folds it too.
  EXPECT_EQ(json::parse(indexed[std::size(searches) - 2]).at("total").as_int64(), postgres ? 1 : 0);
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
