// The to-do operations called directly: refusals in the API's words, assignees limited to the
// trip's members (else the caller), ticking off per person, and replacing assignees keeps the
// done marks of those who stay.
#include "todos/todos.hpp"
#include "trips/ops_fixture.hpp"

namespace wl::todos {
namespace {

using trips::testing::describe;

class TodoOpsTest : public trips::testing::TripOpsTest {
 protected:
  // "name:done" of each assignee.
  static std::vector<std::string> assignees(const Todo& t) {
    // Sorted so that comparisons don't depend on the order the assignees come back in. An open
    // owner and a ticked viewer give {"owner", "viewer:done"}.
    std::vector<std::string> out;
    for (const auto& a : t.assignees) out.push_back(a.name + (a.doneAt ? ":done" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_P(TodoOpsTest, AddingRefusesInTheApisWords) {
  struct Case {
    std::string who;
    NewTodo in;
    std::string want;
  };
  // Each row breaks one rule, so its message can come only from that check. A stranger gets
  // not_found rather than forbidden, which doesn't reveal that the trip exists. The blank title
  // shows that whitespace alone doesn't count, and the remind_at value has a space in place of the
  // T.
  const std::vector<Case> cases = {
      {stranger, {.title = "Book"}, "not_found 0 trip not found"},
      {viewer, {.title = "Book"}, "forbidden 0 viewers cannot edit this trip"},
      {owner, {.title = "  \t"}, "invalid 0 title is required"},
      {owner, {.title = "Book", .remindAt = "2026-05-01 10:00:00Z"}, "invalid 0 remind_at must be RFC3339"},
      {owner, {.title = "Book", .dueAt = "tomorrow"}, "invalid 0 due_at must be RFC3339"},
  };
  for (const auto& c : cases) {
    auto r = addTodo(db(), as(c.who), trip, c.in);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(describe(r.error()), c.want);
  }
  // Listing as the viewer shows that reading is open to those who cannot edit, and the empty list
  // that no refused call left a row behind.
  auto none = listTodos(db(), as(viewer), trip);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_P(TodoOpsTest, AssigneesAreMembersOrElseTheCaller) {
  auto members = addTodo(db(), as(owner), trip,
                         {.title = " Book ", .dueAt = "2026-05-01T10:00:00+02:00", .remindIntervalMinutes = -5,
                          .assigneeIds = {stranger, viewer, viewer, "nobody"}});
  ASSERT_TRUE(members.ok()) << describe(members.error());
  EXPECT_EQ(members->todo.title, "Book");
  // 10:00 at +02:00 is 08:00 in UTC; the offset is converted, not dropped.
  EXPECT_EQ(formatRFC3339(*members->todo.due_at), "2026-05-01T08:00:00Z");
  // The negative interval of -5 is raised to 0 instead of being refused.
  EXPECT_EQ(members->todo.remind_interval_minutes, 0);
  // Four ids shrink to one: the stranger and "nobody" are not members, and the repeated viewer
  // counts once.
  EXPECT_EQ(assignees(*members), std::vector<std::string>{"viewer"});

  // The only id given is filtered out, so the fallback to the caller must look at the list after
  // filtering, not at the one passed in.
  auto caller = addTodo(db(), as(owner), trip, {.title = "Pack", .assigneeIds = {stranger}});
  ASSERT_TRUE(caller.ok());
  EXPECT_EQ(assignees(*caller), std::vector<std::string>{"owner"});
}

// One to-do goes through all the steps, and each expectation builds on the state the previous call
// left.
TEST_P(TodoOpsTest, TickingOffIsPerPersonAndSurvivesReassignment) {
  auto todo = addTodo(db(), as(owner), trip, {.title = "Book", .assigneeIds = {viewer}});
  ASSERT_TRUE(todo.ok());
  const std::string id = todo->todo.id;

  // A viewer may tick off; the owner, not yet assigned, becomes an assignee by doing so.
  auto ticked = checkTodo(db(), as(viewer), trip, id, true);
  ASSERT_TRUE(ticked.ok()) << describe(ticked.error());
  EXPECT_EQ(assignees(*ticked), std::vector<std::string>{"viewer:done"});
  ticked = checkTodo(db(), as(owner), trip, id, true);
  EXPECT_EQ(assignees(*ticked), (std::vector<std::string>{"owner:done", "viewer:done"}));
  // Unticking clears only the owner's mark: the owner stays an assignee and the viewer's mark is
  // untouched.
  ticked = checkTodo(db(), as(owner), trip, id, false);
  EXPECT_EQ(assignees(*ticked), (std::vector<std::string>{"owner", "viewer:done"}));
  EXPECT_EQ(describe(checkTodo(db(), as(stranger), trip, id, true).error()), "not_found 0 trip not found");

  // Replacing the assignees keeps the rows that stay, done marks and all.
  auto changed = changeTodo(db(), as(owner), trip, id, {.title = "", .dueAt = "", .assigneeIds = std::vector{viewer}});
  ASSERT_TRUE(changed.ok()) << describe(changed.error());
  // An empty title in a change keeps the old one, whereas addTodo refuses a blank title.
  EXPECT_EQ(changed->todo.title, "Book");
  // The owner is dropped and the viewer stays ticked. Deleting and reinserting all rows would lose
  // the mark and give plain "viewer".
  EXPECT_EQ(assignees(*changed), std::vector<std::string>{"viewer:done"});
  // The viewer could tick off above, but changing the to-do itself needs edit rights.
  EXPECT_EQ(describe(changeTodo(db(), as(viewer), trip, id, {.title = "x"}).error()),
            "forbidden 0 viewers cannot edit this trip");
  // The owner passes the trip check, so the refusal is about the id, which names no to-do of this
  // trip.
  EXPECT_EQ(describe(changeTodo(db(), as(owner), trip, museum, {.title = "x"}).error()), "not_found 0 todo not found");

  ASSERT_TRUE(removeTodo(db(), as(owner), trip, id).ok());
  ASSERT_TRUE(removeTodo(db(), as(owner), trip, id).ok());  // already gone: still fine
  EXPECT_TRUE(listTodos(db(), as(owner), trip)->empty());
  // Counts the rows directly, since listTodos could not show assignee rows left without their
  // to-do.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trip_todo_assignees WHERE todo_id = ?", {id}), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, TodoOpsTest, ::testing::ValuesIn(db::testing::backends()),
                         db::testing::backendName);

}  // namespace
}  // namespace wl::todos
