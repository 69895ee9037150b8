// Place lists are written as text row by row; each must be byte for byte the tree of the same
// rows (model::toJson) serialised, over awkward names, missing and present optional fields
// and coordinates of every shape.
#include "core/json_text.hpp"
#include "places_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

class PlaceListText : public PlacesApi {
 protected:
  // The base setup must run first, since the rows need its server and groupA. They are inserted
  // through the model, which bypasses the request checks of POST /api/places.
  void SetUp() override {
    PlacesApi::SetUp();
    // The optional fields occur both missing and present, and the photo also as an empty string,
    // because a writer could confuse "" with no value. Ratings cover a fraction, a whole number, a
    // tiny value and a negative one.
    struct Row {
      std::string name;
      double lat, lng;
      std::optional<double> rating;
      std::optional<std::string> photo;
      std::string notes;
    } rows[] = {
        {"Caf\u00e9 \"Zo\u00eb\" <&> \\ \n\t\x01\x1f \u2603 \xF0\x9F\x97\xBB", -33.8688, 151.2093, 4.25,
         "https://img.example/a.jpg?x=1&y=\"2\"", "line\nbreak \x7f"},
        {"", -33.87, 151.21, std::nullopt, std::nullopt, ""},
        {"integral", -33, 151, 3, "", "\u00e9"},
        {"tiny", -33.8688001, 151.2093001, 1e-7, std::nullopt, "a\"b"},
        {"far away", 48.8566, 2.3522, -0.5, std::nullopt, "x"},
    };
    db::Session s(server().db());
    for (const auto& r : rows) {
      model::Place p;
      p.group_id = groupA;
      p.name = r.name;
      p.lat = r.lat;
      p.lng = r.lng;
      p.rating = r.rating;
      p.photo_url = r.photo;
      p.notes = r.notes;
      p.category = "caf\u00e9";
      p.address = r.notes.empty() ? "" : "1 \"Main\" St";
      // Only rows with a rating get a google_place_id, and only the row with empty notes has an
      // empty address, so the rows differ in which fields are filled.
      if (r.rating) p.google_place_id = "gp-" + r.name;
      p.metadata = json::object{{"rating", 4.25}, {"tags", json::array{"a", nullptr, 1e21, -0.0}},
                                {"deep", {{"x", 1e-7}, {"y", 123456789012LL}}}};
      model::insert(s, p);
    }
  }

  // A missing row is reported and replaced by an empty place, so the later text comparison fails
  // normally instead of reading an empty optional.
  model::Place load(const std::string& id) {
    db::Session s(server().db());
    auto p = model::findByID<model::Place>(s, id);
    EXPECT_TRUE(p) << id;
    return p ? *p : model::Place{};
  }

  // The answer's rows, reloaded one by one and written as a tree.
  json::array reference(const json::array& answered) {
    json::array out;
    for (const auto& row : answered) {
      const auto place = load(std::string(row.at("id").as_string()));
      // The distance is copied from the answer because it is not a column of the place. The
      // comparison therefore checks how the number is written, not whether it is right. to_number
      // accepts a value parsed as an integer too, such as a plain 0.
      if (const auto* d = row.as_object().if_contains("distance_meters")) {
        out.push_back(model::toJson(model::PlaceWithDistance{place, d->to_number<double>()}));
      } else {
        out.push_back(model::toJson(place));
      }
    }
    return out;
  }
};

TEST_P(PlaceListText, AnswersEqualTheSerialisedTrees) {
  {
    const auto res = call("GET", "/api/places?limit=500&group_id=" + groupA);
    ASSERT_EQ(res.status, 200) << res.body;
    const auto answer = res.json();
    const auto& data = answer.at("data").as_array();
    ASSERT_EQ(data.size(), 5u);
    const json::object expected{{"data", reference(data)}, {"limit", 500}, {"page", 1}, {"total", 5}};
    EXPECT_EQ(res.body, serializeJson(expected));
  }
  {
    // Page 3 with two rows a page skips four of the five, so this covers a list with a single row
    // while the total stays 5.
    const auto res = call("GET", "/api/places?limit=2&page=3");
    ASSERT_EQ(res.status, 200) << res.body;
    const json::object expected{{"data", reference(res.json().at("data").as_array())},
                                {"limit", 2}, {"page", 3}, {"total", 5}};
    EXPECT_EQ(res.body, serializeJson(expected));
  }
  for (const std::string& path : std::vector<std::string>{"/api/places/nearby?lat=-33.8688&lng=151.2093&radius=5",
                                 "/api/places/bounds?sw_lat=-34&sw_lng=151&ne_lat=-33&ne_lng=152",
                                 "/api/places/nearby?lat=1&lng=1", "/api/places?group_id=" + groupC}) {
    const auto res = call("GET", path);
    ASSERT_EQ(res.status, 200) << path << res.body;
    const auto answer = res.json();
    const auto& rows = answer.is_array() ? answer.as_array() : answer.at("data").as_array();
    json::value expected = reference(rows);
    // Nearby and bounds answer with a bare array, while the list wraps its rows in an object. Only
    // the group C query gives an object here, hence the default limit and page and a total of 0.
    if (answer.is_object()) expected = json::object{{"data", expected}, {"limit", 20}, {"page", 1}, {"total", 0}};
    EXPECT_EQ(res.body, serializeJson(expected)) << path;
    // The box holds four rows, with "integral" exactly on its corner at -33,151. The 5 km circle
    // loses that row, which is about 0.87 degrees of latitude away, and keeps three. The other two
    // paths must give empty answers.
    EXPECT_EQ(rows.size(), path.find("sw_lat") != std::string::npos ? 4u
                           : path.find("151.2093") != std::string::npos ? 3u : 0u) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Db, PlaceListText, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
