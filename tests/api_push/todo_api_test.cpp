// The to-do endpoints through HTTP, on both databases.
#include <gtest/gtest.h>

#include "api_push/todo_fixture.hpp"
#include "core/crypto.hpp"

namespace wl::test {
namespace {

using Json = boost::json::object;

// Boost.JSON keeps object keys in insertion order, so for a parsed answer this is the order of the
// fields in the text. Comparing the whole vector therefore checks the field order, and that no
// field is missing or added.
std::vector<std::string> keysOf(const Json& o) {
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  return keys;
}

TEST_P(TodoApi, CreateAnswersTheTodoInUtcWithItsAssignees) {
  {
    // The inner scope ends this session before the first request goes out. The name is blanked
    // with SQL so that the answer has to fall back to the e-mail.
    db::Session s(server().db());
    model::exec(s, "UPDATE users SET name = '' WHERE id = ?", {mate.id});
  }
  // One body covers several normalisations: the title is trimmed, 09:00 at +02:00 comes back as
  // 07:00Z, and the half second in due_at survives.
  const Json todo = create({{"title", "  Book the ferry "},
                            {"remind_at", "2027-01-09T09:00:00+02:00"},
                            {"due_at", "2027-01-10T00:00:00.5Z"},
                            {"remind_interval_minutes", 30},
                            {"assignee_ids", {mate.id}}});
  EXPECT_EQ(keysOf(todo), (std::vector<std::string>{"id", "trip_id", "title", "created_by", "due_at", "remind_at",
                                                    "remind_interval_minutes", "created_at", "assignees"}));
  EXPECT_EQ(todo.at("trip_id"), trip.c_str());
  EXPECT_EQ(todo.at("title"), "Book the ferry");
  EXPECT_EQ(todo.at("created_by"), owner.id.c_str());
  EXPECT_EQ(todo.at("remind_at"), "2027-01-09T07:00:00Z");
  EXPECT_EQ(todo.at("due_at"), "2027-01-10T00:00:00.5Z");
  EXPECT_EQ(todo.at("remind_interval_minutes"), 30);
  // The name, or the e-mail when the name is empty; no done_at until ticked off.
  EXPECT_EQ(todo.at("assignees"), boost::json::parse(R"([{"user_id":")" + mate.id + R"(","name":")" + mate.email + "\"}]"));

  // Unset times come in two forms here, a blank string and null, and both leave their key out of
  // the answer. The negative interval is raised to 0, which is still written out.
  const Json bare = create({{"title", "Pack"}, {"remind_at", "   "}, {"due_at", nullptr}, {"remind_interval_minutes", -5}});
  EXPECT_EQ(keysOf(bare), (std::vector<std::string>{"id", "trip_id", "title", "created_by", "remind_interval_minutes",
                                                    "created_at", "assignees"}));
  EXPECT_EQ(bare.at("remind_interval_minutes"), 0);
  // Index 0 exists because a body without assignee_ids assigns the caller, here the owner.
  EXPECT_EQ(bare.at("assignees").as_array()[0].at("name"), "Test member");
}

// The caller is only a fallback, used when no requested id is left after filtering. In the last
// case the outsider is dropped and two members remain, so the owner is not added.
TEST_P(TodoApi, AssigneesAreTripMembersOrElseTheCaller) {
  struct Case {
    boost::json::value ids;
    std::vector<std::string> expected;
  } cases[] = {
      {nullptr, {owner.id}},
      {boost::json::array{}, {owner.id}},
      {{outsider.id}, {owner.id}},                           // not a trip member
      {{owner.id}, {owner.id}},                              // reaches the trip through its group only
      {{mate.id, mate.id, "not-a-uuid"}, {mate.id}},         // each once; junk ignored
      {{mate.id, viewer.id, outsider.id}, {mate.id, viewer.id}},
  };
  for (const auto& c : cases) {
    Json body{{"title", "t"}};
    // A null ids marks the case where the key is left out of the body altogether, as opposed to
    // the empty array in the next case.
    if (!c.ids.is_null()) body["assignee_ids"] = c.ids;
    std::map<std::string, std::string> expected;
    // Nobody has ticked anything off yet, so each expected assignee maps to the empty string that
    // assignees() uses for a missing done_at.
    for (const auto& id : c.expected) expected[id] = "";
    EXPECT_EQ(assignees(create(body)), expected) << boost::json::serialize(c.ids);
  }
}

// Two kinds of refusal are told apart. A value of the wrong JSON type, such as remind_at 5 or a
// fractional interval, gives "invalid request body"; a string that is no valid timestamp, such as
// 30 February or a time without an offset, names its field. With both times bad, remind_at is the
// one reported.
TEST_P(TodoApi, BadInputIsRefused) {
  const std::string path = "/api/trips/" + trip + "/todos";
  struct Case {
    Json body;
    std::string message;
  } cases[] = {
      {{{"title", "   "}}, "title is required"},
      {{{"remind_at", "2027-01-09T07:00:00Z"}}, "title is required"},
      {{{"title", "t"}, {"remind_at", "tomorrow"}}, "remind_at must be RFC3339"},
      {{{"title", "t"}, {"remind_at", "2027-01-09 07:00:00"}}, "remind_at must be RFC3339"},
      {{{"title", "t"}, {"remind_at", "2027-01-09T07:00:00"}}, "remind_at must be RFC3339"},
      {{{"title", "t"}, {"remind_at", "2027-02-30T07:00:00Z"}}, "remind_at must be RFC3339"},
      {{{"title", "t"}, {"remind_at", "tomorrow"}, {"due_at", "soon"}}, "remind_at must be RFC3339"},
      {{{"title", "t"}, {"due_at", "2027-13-01T00:00:00Z"}}, "due_at must be RFC3339"},
      {{{"title", "t"}, {"remind_at", 5}}, "invalid request body"},
      {{{"title", "t"}, {"assignee_ids", "x"}}, "invalid request body"},
      {{{"title", "t"}, {"assignee_ids", {1}}}, "invalid request body"},
      {{{"title", "t"}, {"remind_interval_minutes", 1.5}}, "invalid request body"},
  };
  for (const auto& c : cases) {
    auto res = call("POST", path, c.body);
    EXPECT_EQ(res.status, 400) << boost::json::serialize(c.body);
    EXPECT_EQ(res.json().at("error"), c.message.c_str()) << boost::json::serialize(c.body);
  }
  // The refused bodies went to one trip, so an empty list shows that none of them left a to-do
  // behind, not even those with a valid title.
  EXPECT_EQ(call("GET", path).json().at("data").as_array().size(), 0u);
}

// A viewer is refused with 403 for edits but may list and tick off. An outsider gets 404 for the
// trip itself, and an editor gets 404 for an unknown to-do, whether the id is a well-formed UUID
// or junk.
TEST_P(TodoApi, ViewersTickButDoNotEditAndOutsidersSeeNothing) {
  const std::string id = idOf(create({{"title", "t"}}));
  const std::string base = "/api/trips/" + trip + "/todos";
  struct Case {
    const TestUser* who;
    std::string method, path;
    Json body;
    int status;
    // Left empty for the successful cases, where no error field is looked up.
    std::string message;
  } cases[] = {
      {&viewer, "POST", base, {{"title", "x"}}, 403, "viewers cannot edit this trip"},
      {&viewer, "PUT", base + "/" + id, {{"title", "x"}}, 403, "viewers cannot edit this trip"},
      {&viewer, "DELETE", base + "/" + id, {}, 403, "viewers cannot edit this trip"},
      {&viewer, "GET", base, {}, 200, ""},
      {&viewer, "POST", base + "/" + id + "/check", {{"done", true}}, 200, ""},
      {&outsider, "GET", base, {}, 404, "trip not found"},
      {&outsider, "POST", base + "/" + id + "/check", {{"done", true}}, 404, "trip not found"},
      {&owner, "PUT", base + "/" + crypto::uuidV4(), {{"title", "x"}}, 404, "todo not found"},
      {&owner, "POST", base + "/not-a-uuid/check", {{"done", true}}, 404, "todo not found"},
  };
  for (const auto& c : cases) {
    // An empty object is turned into null because call() sends no body for null, whereas an empty
    // object would be sent as "{}".
    auto res = call(c.method, c.path, c.body.empty() ? boost::json::value(nullptr) : boost::json::value(c.body), c.who);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    if (!c.message.empty()) {
      EXPECT_EQ(res.json().at("error"), c.message.c_str()) << c.method << " " << c.path;
    }
  }
}

// The steps run against the same to-do and build on each other, so each row lists the state after
// all steps up to it. A null remind_at counts as not sent and keeps the old time, while a blank
// string clears it: the second step still answers 07:00Z, the last one has no remind_at. A blank
// title is ignored rather than refused, unlike on create.
TEST_P(TodoApi, UpdateChangesOnlyWhatItCarries) {
  const std::string id = idOf(create({{"title", "Ferry"},
                                      {"remind_at", "2027-01-09T07:00:00Z"},
                                      {"remind_interval_minutes", 30},
                                      {"assignee_ids", {mate.id, viewer.id}}}));
  const std::string path = "/api/trips/" + trip + "/todos/" + id;
  struct Step {
    Json body;
    std::string title;
    std::optional<std::string> remindAt;  // nullopt: absent from the answer
    long long interval;
  } steps[] = {
      {{{"title", "   "}}, "Ferry", "2027-01-09T07:00:00Z", 30},
      {{{"title", "Ferry to Naxos"}, {"remind_at", nullptr}}, "Ferry to Naxos", "2027-01-09T07:00:00Z", 30},
      {{{"remind_at", "2027-01-09T10:00:00+01:00"}}, "Ferry to Naxos", "2027-01-09T09:00:00Z", 30},
      {{{"remind_interval_minutes", -5}}, "Ferry to Naxos", "2027-01-09T09:00:00Z", 0},
      {{{"remind_at", " "}, {"remind_interval_minutes", 15}}, "Ferry to Naxos", std::nullopt, 15},
  };
  for (const auto& s : steps) {
    auto res = call("PUT", path, s.body);
    // Stops the test on failure, since the later steps expect the state this one leaves.
    ASSERT_EQ(res.status, 200) << res.body;
    const boost::json::object todo = res.json().as_object();
    EXPECT_EQ(todo.at("title"), s.title.c_str()) << boost::json::serialize(s.body);
    EXPECT_EQ(todo.contains("remind_at") ? std::optional<std::string>(todo.at("remind_at").as_string()) : std::nullopt,
              s.remindAt)
        << boost::json::serialize(s.body);
    EXPECT_EQ(todo.at("remind_interval_minutes"), s.interval) << boost::json::serialize(s.body);
    EXPECT_EQ(assignees(todo).size(), 2u);  // no assignee_ids: unchanged
  }
  // A date without a time is not accepted as a timestamp, and an update reports the same messages
  // as a create.
  auto bad = call("PUT", path, {{"remind_at", "2027-01-09"}});
  EXPECT_EQ(bad.json().at("error"), "remind_at must be RFC3339");
  bad = call("PUT", path, {{"due_at", "next week"}});
  EXPECT_EQ(bad.json().at("error"), "due_at must be RFC3339");
}

TEST_P(TodoApi, ReassigningKeepsTheStateOfAssigneesWhoStay) {
  const std::string id = idOf(create({{"title", "Ferry"}, {"assignee_ids", {mate.id, viewer.id}}}));
  const std::string path = "/api/trips/" + trip + "/todos/" + id;
  const auto checked = call("POST", path + "/check", {{"done", true}}, &mate);
  // Kept as the exact text, so that the comparison after the reassignment fails if the mate's row
  // was made anew or ticked again.
  const std::string doneAt = assignees(checked.json().as_object()).at(mate.id);
  ASSERT_FALSE(doneAt.empty());
  {
    db::Session s(server().db());
    // There is no user in the WHERE clause, so both assignees get the stamp. That gives the later
    // check on the viewer its meaning: a row that had stayed would still show 07:00.
    model::exec(s, "UPDATE trip_todo_assignees SET last_notified_at = ? WHERE todo_id = ?",
                {parseTimestamp("2027-01-09T07:00:00Z").value(), id});
  }
  // The viewer leaves; the mate stays with done_at and last_notified_at.
  auto res = call("PUT", path, {{"assignee_ids", {mate.id}}, {"remind_at", "2027-01-09T08:00:00Z"}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(assignees(res.json().as_object()), (std::map<std::string, std::string>{{mate.id, doneAt}}));
  // The same request moved remind_at to 08:00, yet the stamp stays at 07:00.
  EXPECT_EQ(lastNotified(id, mate.id), "2027-01-09T07:00:00Z");
  EXPECT_EQ(lastNotified(id, viewer.id), "");

  // An empty list (or only non-members) leaves the caller alone.
  res = call("PUT", path, {{"assignee_ids", boost::json::array{}}});
  // The owner was not assigned before, so the new row starts without done_at.
  EXPECT_EQ(assignees(res.json().as_object()), (std::map<std::string, std::string>{{owner.id, ""}}));
  // The owner is dropped although currently assigned, because access through the group does not
  // make a trip member. The viewer is one, so the fallback to the caller does not apply.
  res = call("PUT", path, {{"assignee_ids", {viewer.id, owner.id}}});
  EXPECT_EQ(assignees(res.json().as_object()), (std::map<std::string, std::string>{{viewer.id, ""}}));
}

// The to-do starts with the viewer as its one assignee. The mate acts first, as a non-assignee,
// then the viewer ticks and un-ticks; after each request the answer must show a change to the
// caller's entry at most.
TEST_P(TodoApi, CheckTicksOffForTheCallerOnly) {
  const std::string id = idOf(create({{"title", "Ferry"}, {"assignee_ids", {viewer.id}}}));
  const std::string path = "/api/trips/" + trip + "/todos/" + id + "/check";

  // Un-ticking as a non-assignee changes nothing.
  auto res = call("POST", path, {{"done", false}}, &mate);
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(assignees(res.json().as_object()), (std::map<std::string, std::string>{{viewer.id, ""}}));
  // Ticking off as a non-assignee makes them one, already done.
  res = call("POST", path, {{"done", true}}, &mate);
  auto state = assignees(res.json().as_object());
  // Two entries: the viewer from the creation and the mate who was just added by ticking.
  EXPECT_EQ(state.size(), 2u);
  EXPECT_FALSE(state.at(mate.id).empty());
  EXPECT_EQ(state.at(viewer.id), "");

  res = call("POST", path, {{"done", true}}, &viewer);
  EXPECT_FALSE(assignees(res.json().as_object()).at(viewer.id).empty());
  res = call("POST", path, {{"done", false}}, &viewer);
  EXPECT_EQ(assignees(res.json().as_object()).at(viewer.id), "");
  // Un-ticking clears done_at but keeps the row, so the viewer is still listed next to the mate.
  EXPECT_EQ(res.json().at("assignees").as_array().size(), 2u);
  // call() serializes its argument, so what is sent is a quoted JSON string. It parses, but it is
  // not an object, and the answer is 400.
  EXPECT_EQ(call("POST", path, "{oops", &viewer).status, 400);
}

TEST_P(TodoApi, DeleteRemovesOnlyThisTripsTodo) {
  // Created by the same owner, who may edit both trips, so the delete through the wrong path is
  // not stopped by a lack of access.
  const std::string otherTrip = makeTrip("Mountains");
  const std::string id = idOf(create({{"title", "Ferry"}, {"assignee_ids", {mate.id}}}));

  // Through another trip's path: answered as success, nothing removed.
  auto res = call("DELETE", "/api/trips/" + otherTrip + "/todos/" + id);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"success":true})");
  EXPECT_EQ(call("GET", "/api/trips/" + trip + "/todos").json().at("data").as_array().size(), 1u);

  res = call("DELETE", "/api/trips/" + trip + "/todos/" + id);
  EXPECT_EQ(res.body, R"({"success":true})");
  EXPECT_EQ(call("GET", "/api/trips/" + trip + "/todos").json().at("data").as_array().size(), 0u);
  db::Session s(server().db());
  // Starts at -1 so that the check for 0 also fails if the query returned no row and the callback
  // never ran.
  long long left = -1;
  // The assignee rows are counted in the table itself, since the API can no longer show them once
  // the to-do is gone.
  model::queryRows(s, "SELECT COUNT(*) FROM trip_todo_assignees WHERE todo_id = ?", {id},
                   [&](const soci::row& r) { left = model::getInt(r, 0); });
  EXPECT_EQ(left, 0);
  EXPECT_EQ(call("DELETE", "/api/trips/" + trip + "/todos/" + id).status, 200);  // again: still success
}

TEST_P(TodoApi, ListIsInCreationOrderPerTrip) {
  const std::string otherTrip = makeTrip("Mountains");
  for (const char* t : {"first", "second", "third"}) create({{"title", t}});
  // Same owner, other trip: this title must not turn up in the list below.
  call("POST", "/api/trips/" + otherTrip + "/todos", {{"title", "elsewhere"}});
  auto res = call("GET", "/api/trips/" + trip + "/todos", nullptr, &viewer);
  ASSERT_EQ(res.status, 200);
  // Holds the parsed answer in a variable of its own, so the array references taken from it below
  // stay valid.
  const boost::json::value list = res.json();
  std::vector<std::string> titles;
  for (const auto& t : list.at("data").as_array()) titles.emplace_back(t.at("title").as_string());
  EXPECT_EQ(titles, (std::vector<std::string>{"first", "second", "third"}));
  // The seven are id, trip_id, title, created_by, remind_interval_minutes, created_at and
  // assignees, the same keys a bare create answers.
  EXPECT_EQ(list.at("data").as_array()[0].as_object().size(), 7u);  // no updated_at, no null times
}

INSTANTIATE_TEST_SUITE_P(Db, TodoApi, DatabaseKinds(), DatabaseKindName());

}  // namespace
}  // namespace wl::test
