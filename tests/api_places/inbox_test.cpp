// The inbox through HTTP: each user's own queue of links and notes.
#include "places_fixture.hpp"

namespace wl::test {
namespace {

namespace json = boost::json;

// A class of its own gives these tests their own suite name, so they need their own instantiation
// at the end of the file; the one for PlacesApi does not cover a derived fixture.
class InboxApi : public PlacesApi {
 protected:
  // An empty token means the request goes out as `member`. The status check is an EXPECT because
  // ASSERT macros return without a value and cannot be used in a function that returns one.
  json::object create(json::object body, const std::string& token = {}) {
    auto res = call("POST", "/api/inbox", body, token);
    EXPECT_EQ(res.status, 201) << res.body;
    return res.json().as_object();
  }
  std::vector<std::string> notes(const std::string& query) {
    auto res = call("GET", "/api/inbox" + query);
    EXPECT_EQ(res.status, 200) << res.body;
    std::vector<std::string> out;
    // The parsed answer is held in a local because the loop keeps references into its tree.
    const auto body = res.json();
    for (const auto& i : body.at("data").as_array()) out.emplace_back(i.at("note").as_string());
    return out;
  }
};

TEST_P(InboxApi, CreateNeedsUrlOrNote) {
  auto item = create({{"note", "try the ramen"}});
  // A new item has no "result" key; it shows up only once an update has stored one. The url, by
  // contrast, is listed even when just a note was given.
  EXPECT_EQ(keysOf(item), (std::vector<std::string>{"id", "url", "note", "kind", "status", "created_by",
                                                    "created_at", "processed_at"}));
  EXPECT_EQ(item.at("kind"), "auto");
  EXPECT_EQ(item.at("status"), "pending");
  EXPECT_EQ(item.at("created_by"), member.id.c_str());
  EXPECT_TRUE(item.at("processed_at").is_null());
  EXPECT_EQ(create({{"url", "https://maps.example/x"}, {"kind", "map"}}).at("kind"), "map");

  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"{}", "url or note is required"},
      {R"({"url":"","note":""})", "url or note is required"},
      {R"({"url":5})", "invalid request body"},
      {"{", "invalid request body"},
      {R"({"note":")" + std::string(70000, 'n') + R"("})", "note is too long"},
  };
  // The bodies are sent as raw text because `call` serialises a JSON value and so could not send
  // the broken "{".
  auto c = client();
  c.setBearer(member.token);
  for (const auto& tc : cases) {
    auto res = c.post("/api/inbox", tc.body);
    EXPECT_EQ(res.status, 400) << tc.body.substr(0, 40);
    EXPECT_EQ(res.json().at("error"), tc.error.c_str());
  }
  // The two rows are the note and the map link created above, so none of the refused bodies left a
  // row behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM inbox_items WHERE created_by = ?", member.id), 2);
}

TEST_P(InboxApi, ListShowsOwnItemsNewestFirst) {
  for (const char* n : {"one", "two", "three"}) create({{"note", n}});
  create({{"note", "not mine"}}, outsider.token);
  const auto done = create({{"note", "done one"}});
  ASSERT_EQ(call("PUT", "/api/inbox/" + std::string(done.at("id").as_string()), json::object{{"status", "done"}}).status, 200);

  // The status filter must run before the limit. With status=pending&limit=2, cutting first would
  // keep "done one" and "three" and then drop the former, leaving one row instead of "three" and
  // "two". A limit that is negative or not a number is ignored.
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"done one", "three", "two", "one"}},
      {"?status=done", {"done one"}},
      {"?status=pending&limit=2", {"three", "two"}},
      {"?limit=1", {"done one"}},
      {"?limit=-1", {"done one", "three", "two", "one"}},
      {"?limit=x", {"done one", "three", "two", "one"}},
  };
  for (const auto& c : cases) EXPECT_EQ(notes(c.query), c.want) << c.query;
}

// The stamp is set when an item reaches a final state and stays when the item goes back to
// pending. An empty object is a valid update that changes nothing, so its answer must equal the
// previous one field for field.
TEST_P(InboxApi, UpdateStampsFinalStatesAndKeepsTheStamp) {
  const std::string id(create({{"url", "https://x.example"}}).at("id").as_string());
  const std::string path = "/api/inbox/" + id;

  auto failed = call("PUT", path, json::object{{"status", "failed"}, {"result", {{"places", json::array{1, 2}}}}});
  ASSERT_EQ(failed.status, 200) << failed.body;
  const auto stamp = failed.json().at("processed_at");
  EXPECT_TRUE(stamp.is_string());
  EXPECT_EQ(failed.json().at("result"), (json::object{{"places", json::array{1, 2}}}));

  auto pending = call("PUT", path, json::object{{"status", "pending"}});
  EXPECT_EQ(pending.json().at("status"), "pending");
  EXPECT_EQ(pending.json().at("processed_at"), stamp);

  auto unchanged = call("PUT", path, json::object{});
  EXPECT_EQ(unchanged.status, 200);
  EXPECT_EQ(unchanged.json(), pending.json());

  // Someone else's item and a malformed id give the same 404 and message, so the answer does not
  // reveal whether an item exists. Those two rows send a valid "{}" so that the lookup, not the
  // body check, decides the outcome.
  struct Case {
    std::string path;
    std::string body;
    std::string token;
    int status;
    std::string error;
  } cases[] = {
      {path, R"({"status":1})", member.token, 400, "invalid request body"},
      {path, R"({"result":"x"})", member.token, 400, "invalid request body"},
      {path, "nope", member.token, 400, "invalid request body"},
      {path, "{}", outsider.token, 404, "inbox item not found"},
      {"/api/inbox/not-a-uuid", "{}", member.token, 404, "inbox item not found"},
  };
  for (const auto& tc : cases) {
    auto c = client();
    c.setBearer(tc.token);
    auto res = c.put(tc.path, tc.body);
    EXPECT_EQ(res.status, tc.status) << tc.body;
    EXPECT_EQ(res.json().at("error"), tc.error.c_str());
  }
  // The stored item still equals the answer to the last accepted update, so the refused requests
  // wrote nothing. It also shows that the list and the update describe an item in the same way.
  EXPECT_EQ(call("GET", "/api/inbox").json().at("data").at(0), pending.json());
}

// The order matters: the owner's 204 after the outsider's 404 proves that the foreign attempt left
// the item in place, and the repeated delete then finds nothing.
TEST_P(InboxApi, DeleteRemovesOnlyOwnItems) {
  const std::string id(create({{"note", "n"}}).at("id").as_string());
  auto theirs = call("DELETE", "/api/inbox/" + id, nullptr, outsider.token);
  EXPECT_EQ(theirs.status, 404);
  EXPECT_EQ(theirs.json().at("error"), "inbox item not found");
  EXPECT_EQ(call("DELETE", "/api/inbox/" + id).status, 204);
  EXPECT_EQ(call("DELETE", "/api/inbox/" + id).status, 404);
  EXPECT_EQ(call("DELETE", "/api/inbox/bogus").status, 404);
}

INSTANTIATE_TEST_SUITE_P(Db, InboxApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
