// Photo lists are written as text row by row; each must be byte for byte the tree of the
// same rows (photoResponse) serialised, over present and missing optional fields.
#include <regex>

#include "core/json_text.hpp"
#include "handler/photo.hpp"
#include "media_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

class PhotoListText : public MediaApi {};

// Signed URLs carry an expiry counted in seconds; two renderings a second apart differ there.
std::string withoutSignatures(const std::string& body) {
  // Matches up to the closing quote of the JSON string, so one match can't run into the next
  // field: st=abc" becomes st=".
  static const std::regex token("st=[^\"]*");
  return std::regex_replace(body, token, "st=");
}

// Reads the ids from each answer, reloads those rows from the database, renders them through
// photoResponse and compares the two texts. The row order is taken from the answer, so it is the
// rendering that is compared.
TEST_P(PhotoListText, ListsEqualTheSerialisedTrees) {
  auto res = call("POST", "/api/albums", json::object{{"title", "A \"b\" \u00e9"}, {"group_id", group}});
  ASSERT_EQ(res.status, 201) << res.body;
  const std::string album(res.json().at("id").as_string());
  const std::string place = makePlace(group, -33.8688, 151.2093);
  // The first row exercises escaping: quotes, a backslash, a newline, a control character and
  // non-ASCII text. The second leaves out what is optional, with 0, 0 for no position. The third
  // has whole-number coordinates and nested data.
  struct Row {
    std::optional<std::string> album, place;
    std::string key, thumb;
    double lat, lng;
    std::optional<std::string> takenAt;
    json::object exif;
  } rows[] = {
      {std::nullopt, place, "photos/\u00e9 \"q\" \\ \n\x01.jpg", "t.jpg", -33.8688, 151.2093,
       "2024-05-02T10:11:12.5Z", {{"Make", "Ca\"n\u00f6n\t"}, {"n", nullptr}, {"f", 1e-7}, {"i", 4}}},
      {album, std::nullopt, "photos/b.jpg", "", 0, 0, std::nullopt, {}},
      {album, place, "photos/c.jpg", "c_thumb.jpg", -33, 151, "2024-05-03T00:00:00Z", {{"deep", {{"x", -0.5}}}}},
  };
  {
    // Inserted directly, since an upload would choose its own keys. The block closes the session
    // before the first request.
    db::Session s(server().db());
    for (const auto& r : rows) {
      model::Photo p;
      p.trip_id = trip;
      p.user_id = member.id;
      p.album_id = r.album;
      p.place_id = r.place;
      p.r2_key = r.key;
      p.thumbnail_key = r.thumb;
      p.preview_key = r.thumb.empty() ? "" : "p_" + r.thumb;
      p.lat = r.lat;
      p.lng = r.lng;
      if (r.takenAt) p.taken_at = parseTimestamp(*r.takenAt);
      p.exif_data = r.exif;
      model::insert(s, p);
    }
  }
  const auto reload = [&](const json::value& row, bool withAlbum) {
    db::Session s(server().db());
    auto p = model::findByID<model::Photo>(s, std::string(row.at("id").as_string()));
    EXPECT_TRUE(p);
    // EXPECT doesn't stop the lambda, so this return guards the dereferences below; the empty
    // object then fails the comparison.
    if (!p) return json::object{};
    // The lists show user_id as null though it is stored, and the trip list leaves out the album
    // too, so the reloaded row is trimmed to match.
    p->user_id.reset();
    if (!withAlbum) p->album_id.reset();
    return handler::photoResponse(*p, server().cfg().MediaURLSecret);
  };
  // Two of the three rows are in the album. The random place id matches nothing and covers the
  // empty page. Without a limit in the query, the expected one is 20 for the library and 50 for an
  // album.
  struct List {
    std::string path;
    bool withAlbum;
    std::size_t size;
    long long limit;
  } lists[] = {{"/api/trips/" + trip + "/photos?limit=500", false, 3, 500},
               {"/api/photos", true, 3, 20},
               {"/api/albums/" + album + "/photos", true, 2, 50},
               {"/api/photos?place_id=" + crypto::uuidV4(), true, 0, 20}};
  for (const auto& l : lists) {
    const auto got = call("GET", l.path);
    ASSERT_EQ(got.status, 200) << l.path << got.body;
    const auto answer = got.json();
    json::array data;
    for (const auto& row : answer.at("data").as_array()) data.push_back(reload(row, l.withAlbum));
    ASSERT_EQ(data.size(), l.size) << l.path;
    // The keys must stand in the order the answer writes them, since text is compared. The total
    // comes from l.size because data has been moved away.
    const json::object expected{{"data", std::move(data)}, {"limit", l.limit}, {"page", 1},
                                {"total", static_cast<long long>(l.size)}};
    EXPECT_EQ(withoutSignatures(got.body), withoutSignatures(serializeJson(expected))) << l.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Db, PhotoListText, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
