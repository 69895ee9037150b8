// Reactions through HTTP: one rating per user and place, replaced atomically.
#include <atomic>
#include <map>
#include <thread>

#include "places_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

// Follows ratings of a place through POST, GET and DELETE and checks that a user never holds more
// than one per place. The tests cover replacement and removal, malformed bodies that must leave
// the old rating alone, and four threads rating at once. Each test rates a new place, so the rows
// it counts are its own.
TEST_P(PlacesApi, RatingReplacesTheCallersEarlierRating) {
  const auto id = place(groupA, "Cafe");
  const std::string path = "/api/places/" + id + "/reactions";
  auto first = call("POST", path, json::object{{"rating", 4}});
  ASSERT_EQ(first.status, 200) << first.body;
  // The lists are compared in order, so the order of the fields is fixed too.
  EXPECT_EQ(keysOf(first.json().as_object()),
            (std::vector<std::string>{"id", "user_id", "place_id", "type", "rating", "created_at"}));
  auto second = call("POST", path, json::object{{"rating", 2}});
  ASSERT_EQ(second.status, 200);
  // Replacing gives the rating a new id, so clients cannot rely on the first one.
  EXPECT_NE(second.json().at("id"), first.json().at("id"));
  EXPECT_EQ(second.json().at("type"), "rated");

  joinGroup(groupA, outsider.id);
  EXPECT_EQ(call("POST", path, json::object{}, outsider.token).json().at("rating"), 0);

  auto all = call("GET", path).json().at("data").as_array();
  // Checked before the map is filled, because a map keyed by user would hide a duplicate row.
  ASSERT_EQ(all.size(), 2u);
  std::map<std::string, long long> byUser;
  for (const auto& r : all) byUser[std::string(r.at("user_id").as_string())] = r.at("rating").as_int64();
  EXPECT_EQ(byUser, (std::map<std::string, long long>{{member.id, 2}, {outsider.id, 0}}));

  // Deleting again also answers 204, and only the caller's rating goes: the outsider's is the one
  // left.
  EXPECT_EQ(call("DELETE", path).status, 204);
  EXPECT_EQ(call("DELETE", path).status, 204);
  EXPECT_EQ(call("GET", path).json().at("data").as_array().size(), 1u);
}

TEST_P(PlacesApi, RatingWithABadBodyKeepsTheOldRating) {
  const auto id = place(groupA, "Cafe");
  const std::string path = "/api/places/" + id + "/reactions";
  ASSERT_EQ(call("POST", path, json::object{{"rating", 3}}).status, 200);
  // Broken JSON, a string, a fraction, an array instead of an object, and a number beyond the
  // 64-bit integer range.
  const char* bodies[] = {"{", R"({"rating":"5"})", R"({"rating":4.5})", "[1]", R"({"rating":1e30})"};
  auto c = client();
  c.setBearer(member.token);
  for (const char* b : bodies) {
    auto res = c.post(path, b);
    EXPECT_EQ(res.status, 400) << b;
    EXPECT_EQ(res.body, R"({"error":"invalid body"})") << b;
  }
  auto all = call("GET", path).json().at("data").as_array();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].at("rating"), 3);
}

TEST_P(PlacesApi, SimultaneousRatingsLeaveOneRow) {
  const auto id = place(groupA, "Cafe");
  const std::string path = "/api/places/" + id + "/reactions";
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      auto c = client();
      c.setBearer(member.token);
      for (int i = 0; i < 5; ++i) {
        if (c.post(path, R"({"rating":)" + std::to_string(t) + "}").status == 200) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  // All 4 x 5 posts must succeed, so a clash between them may not surface as an error, yet one row
  // remains.
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM place_interactions WHERE place_id = ?", id), 1);
}

}  // namespace
}  // namespace wl::test
