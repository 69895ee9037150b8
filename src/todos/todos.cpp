/*
 * Carries out the operations on a trip's to-dos: check access, validate the input, then work on
 * the database and turn exceptions into error results. Adding, changing and ticking share one
 * pattern: write inside a transaction, read the to-do back through it, and commit only if it was
 * found. Assignees live in a table of their own, so reads gather them with a second statement and
 * writes must keep both tables in step. No state is held here between calls.
 */
#include "todos/todos.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "trips/trip_access.hpp"

namespace wl::todos {

using trips::checkAccess;
using trips::storeFailure;

namespace {

// Ends in an open parenthesis: validAssignees appends the placeholders and the closing one.
constexpr const char* kMembersAmong = "SELECT user_id FROM trip_members WHERE trip_id = ? AND user_id IN (";
constexpr const char* kAssigneesOf = "SELECT user_id FROM trip_todo_assignees WHERE todo_id = ?";
constexpr const char* kRemoveAssignee = "DELETE FROM trip_todo_assignees WHERE todo_id = ? AND user_id = ?";
// Only the assignees of a to-do of this trip: an id from another trip removes nothing.
constexpr const char* kRemoveAssigneesOfTodo =
    "DELETE FROM trip_todo_assignees WHERE todo_id IN "
    "(SELECT CAST(id AS TEXT) FROM trip_todos WHERE id = ? AND trip_id = ?)";
// The trip condition matters because access is checked for the trip alone; without it an editor of
// one trip could delete another trip's to-do by id.
constexpr const char* kRemoveTodo = "DELETE FROM trip_todos WHERE id = ? AND trip_id = ?";
constexpr const char* kSetDone = "UPDATE trip_todo_assignees SET done_at = ? WHERE todo_id = ? AND user_id = ?";

// The left join keeps assignee rows whose user is deleted or gone; they come back without name and
// e-mail instead of dropping out of the list. `in` must be a placeholder list, not values.
std::string assigneesSql(const db::Database& db, const std::string& in) {
  return "SELECT a.todo_id, a.user_id, u.name, u.email, " + db.ts("a.done_at") +
         " FROM trip_todo_assignees a"
         " LEFT JOIN users u ON CAST(u.id AS TEXT) = a.user_id AND u.deleted_at IS NULL"
         " WHERE a.todo_id IN (" + in + ")";
}

// "YYYY-MM-DDTHH:MM:SS[.f…](Z|±HH:MM)": the layout RFC 3339 fixes; the values themselves are
// checked by parseTimestamp.
bool rfc3339Layout(std::string_view s) {
  auto digits = [&](std::size_t at, std::size_t n) {
    // Running past the end counts as a mismatch, so the checks below may ask for any position.
    if (at + n > s.size()) return false;
    return std::all_of(s.begin() + at, s.begin() + at + n, [](unsigned char c) { return std::isdigit(c); });
  };
  // The length test comes before the first direct index, and 20 is the shortest full form: 19
  // characters up to the seconds plus "Z".
  if (!digits(0, 4) || s.size() < 20 || s[4] != '-' || !digits(5, 2) || s[7] != '-' || !digits(8, 2) ||
      s[10] != 'T' || !digits(11, 2) || s[13] != ':' || !digits(14, 2) || s[16] != ':' || !digits(17, 2)) {
    return false;
  }
  // Index 19 is the first character after the seconds, and it exists because shorter text was
  // refused above.
  std::size_t i = 19;
  if (s[i] == '.') {
    std::size_t j = i + 1;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    // A dot with no digit after it is refused, as in "12:00:00.Z".
    if (j == i + 1) return false;
    i = j;
  }
  if (i < s.size() && s[i] == 'Z') return i + 1 == s.size();
  // An offset takes exactly the last six characters, such as "+02:00". Testing the length first
  // keeps the indexes after it in bounds.
  return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digits(i + 1, 2) && s[i + 3] == ':' && digits(i + 4, 2);
}

// A time of the input: nullopt when not given; else the parsed time (none for blank text), or
// invalid `message`.
Result<std::optional<std::optional<Time>>> timeOf(const std::optional<std::string>& text, const char* message) {
  // The outer optional says whether the field was given, the inner one holds the time. Absent text
  // leaves the outer one empty; blank text gives an outer value with no time inside, which
  // changeTodo stores to clear the column.
  if (!text) return std::optional<std::optional<Time>>();
  ParsedTime parsed = parseRemindAt(text);
  if (!parsed.ok) return invalid(message);
  return std::optional<std::optional<Time>>(parsed.time);
}

std::optional<model::TripTodo> findTodo(model::Conn c, const std::string& tripId, const std::string& todoId) {
  // A malformed id can match no row, so it is answered as not found without a query.
  if (!crypto::isUuid(tripId) || !crypto::isUuid(todoId)) return std::nullopt;
  return model::selectOne<model::TripTodo>(c, model::Query{"id = ? AND trip_id = ?", model::Params{todoId, tripId}});
}

// `todos` with their assignees, in one statement for all of them.
std::vector<Todo> withAssignees(model::Conn c, std::vector<model::TripTodo> todos) {
  std::map<std::string, std::vector<Assignee>> assignees;
  if (!todos.empty()) {
    std::vector<std::string> ids;
    for (const auto& t : todos) ids.push_back(t.id);
    model::Params params;
    const std::string in = model::inList(ids, params);
    model::queryRows(c, assigneesSql(c.db, in), params, [&](const soci::row& r) {
      std::string name = model::getText(r, 2);
      if (name.empty()) name = model::getText(r, 3);
      assignees[model::getText(r, 0)].push_back({model::getText(r, 1), std::move(name), model::getTime(r, 4)});
    });
  }
  std::vector<Todo> out;
  out.reserve(todos.size());
  for (auto& t : todos) {
    // The list is taken out first because t.id is the lookup key and t is moved from on the next
    // line. A to-do without assignee rows gets an empty list.
    auto list = std::move(assignees[t.id]);
    out.push_back({std::move(t), std::move(list)});
  }
  return out;
}

// The to-do with its assignees, or not_found "todo not found" when it went meanwhile.
Result<Todo> readTodo(model::Conn c, const std::string& tripId, const std::string& todoId) {
  auto todo = findTodo(c, tripId, todoId);
  if (!todo) return notFound("todo not found");
  // withAssignees returns one entry for each to-do passed in, so at(0) exists.
  return std::move(withAssignees(c, {std::move(*todo)}).at(0));
}

// The assignees asked for, or the caller alone when none of them is a trip member.
std::vector<std::string> assigneesOrCaller(model::Conn c, const std::string& tripId,
                                           const std::vector<std::string>& requested, const std::string& caller) {
  std::vector<std::string> ids = validAssignees(c, tripId, requested);
  if (ids.empty()) ids.push_back(caller);
  return ids;
}

void addAssignee(model::Conn c, const std::string& todoId, const std::string& userId, std::optional<Time> doneAt) {
  model::TripTodoAssignee a;
  a.todo_id = todoId;
  a.user_id = userId;
  a.done_at = doneAt;
  model::insert(c, a);
}

// Rows that stay keep their done_at and last_notified_at.
void replaceAssignees(model::Conn c, const std::string& todoId, const std::vector<std::string>& wanted) {
  // Compares the stored and wanted lists and touches only the differences: with A and B stored and
  // B and C wanted, A is deleted, C is inserted and B's row is left alone. `wanted` must hold no
  // duplicates, since a new id listed twice would be inserted twice; assigneesOrCaller ensures
  // that.
  std::vector<std::string> current;
  model::queryRows(c, kAssigneesOf, {todoId}, [&](const soci::row& r) { current.push_back(model::getText(r, 0)); });
  for (const auto& userId : current) {
    if (std::find(wanted.begin(), wanted.end(), userId) == wanted.end()) {
      model::exec(c, kRemoveAssignee, {todoId, userId});
    }
  }
  for (const auto& userId : wanted) {
    if (std::find(current.begin(), current.end(), userId) == current.end()) addAssignee(c, todoId, userId, std::nullopt);
  }
}

}  // namespace

ParsedTime parseRemindAt(const std::optional<std::string>& text) {
  if (!text) return {};
  const std::string trimmed = trimSpace(*text);
  if (trimmed.empty()) return {};
  // The layout test checks only digits and separators, so a month of 99 passes it and is left to
  // parseTimestamp.
  if (!rfc3339Layout(trimmed)) return {std::nullopt, false};
  auto t = parseTimestamp(trimmed);
  if (!t) return {std::nullopt, false};
  return {t, true};
}

std::vector<std::string> validAssignees(model::Conn c, const std::string& tripId,
                                        const std::vector<std::string>& userIds) {
  std::vector<std::string> candidates;
  for (const auto& id : userIds) {
    // Text that is no uuid can be nobody's id (and PostgreSQL would refuse to compare it).
    if (crypto::isUuid(id) && std::find(candidates.begin(), candidates.end(), id) == candidates.end()) {
      candidates.push_back(id);
    }
  }
  if (candidates.empty() || !crypto::isUuid(tripId)) return {};
  // The trip id goes in first because its placeholder precedes the id list in the statement.
  model::Params params{tripId};
  const std::string in = model::inList(candidates, params);
  std::vector<std::string> members;
  model::queryRows(c, kMembersAmong + in + ")", params,
                   [&](const soci::row& r) { members.push_back(model::getText(r, 0)); });
  // Filtering the candidates, rather than returning the rows read, keeps the caller's order; the
  // query promises none.
  std::erase_if(candidates, [&](const std::string& id) {
    return std::find(members.begin(), members.end(), id) == members.end();
  });
  return candidates;
}

Result<void> checkTodoAccess(db::Database& db, const Caller& caller, std::string_view tripIdView,
                             std::string_view todoIdView, bool edit) {
  const std::string tripId(tripIdView), todoId(todoIdView);
  // Trip access is settled before the to-do is looked up, so a caller without it gets the access
  // error whether or not the to-do exists.
  if (auto r = checkAccess(db, caller, tripId, edit); !r) return std::move(r).error();
  try {
    db::Session s(db);
    if (!findTodo(s, tripId, todoId)) return notFound("todo not found");
  } catch (...) {
    return storeFailure("internal server error");
  }
  return {};
}

Result<std::vector<Todo>> listTodos(db::Database& db, const Caller& caller, std::string_view tripIdView) {
  const std::string tripId(tripIdView);
  if (auto r = checkAccess(db, caller, tripId, false); !r) return std::move(r).error();
  try {
    db::Session s(db);
    // The id breaks ties between equal creation times, which keeps the order stable from call to
    // call.
    return withAssignees(s, model::select<model::TripTodo>(
                                s, model::Query{"trip_id = ?", model::Params{tripId}, "ORDER BY created_at, id"}));
  } catch (...) {
    return storeFailure("failed to load todos");
  }
}

Result<Todo> addTodo(db::Database& db, const Caller& caller, std::string_view tripIdView, const NewTodo& in) {
  const std::string tripId(tripIdView);
  if (auto r = checkAccess(db, caller, tripId, true); !r) return std::move(r).error();
  model::TripTodo todo;
  todo.trip_id = tripId;
  todo.title = trimSpace(in.title);
  if (todo.title.empty()) return invalid("title is required");
  auto remindAt = timeOf(in.remindAt, "remind_at must be RFC3339");
  if (!remindAt) return std::move(remindAt).error();
  auto dueAt = timeOf(in.dueAt, "due_at must be RFC3339");
  if (!dueAt) return std::move(dueAt).error();
  // On creation there is nothing to clear, so a field not given and a blank one both collapse to
  // no time.
  todo.remind_at = remindAt->value_or(std::nullopt);
  todo.due_at = dueAt->value_or(std::nullopt);
  todo.remind_interval_minutes = std::max(0LL, in.remindIntervalMinutes);
  todo.created_by = caller.userId;
  try {
    db::Tx tx(db);
    const auto assignees = assigneesOrCaller(tx, tripId, in.assigneeIds, caller.userId);
    model::insert(tx, todo);
    // The assignee rows go into the same transaction as the to-do, so a failure on one of them
    // does not leave a to-do with part of its assignees.
    for (const auto& userId : assignees) addAssignee(tx, todo.id, userId, std::nullopt);
    auto out = readTodo(tx, tripId, todo.id);
    if (out) tx.commit();
    return out;
  } catch (...) {
    return storeFailure("failed to create todo");
  }
}

Result<Todo> changeTodo(db::Database& db, const Caller& caller, std::string_view tripIdView,
                        std::string_view todoIdView, const TodoChange& change) {
  const std::string tripId(tripIdView), todoId(todoIdView);
  // The update below selects by to-do id alone, so this check is what ties the to-do to the trip
  // the caller may edit.
  if (auto r = checkTodoAccess(db, caller, tripId, todoId, true); !r) return std::move(r).error();
  model::Changes changes;
  if (auto t = trimSpace(change.title.value_or("")); !t.empty()) changes.emplace_back("title", t);
  auto remindAt = timeOf(change.remindAt, "remind_at must be RFC3339");
  if (!remindAt) return std::move(remindAt).error();
  // One dereference asks whether the field was given; the second passes on the time itself, which
  // may be empty and then clears the column.
  if (*remindAt) changes.emplace_back("remind_at", **remindAt);
  auto dueAt = timeOf(change.dueAt, "due_at must be RFC3339");
  if (!dueAt) return std::move(dueAt).error();
  if (*dueAt) changes.emplace_back("due_at", **dueAt);
  if (change.remindIntervalMinutes) {
    changes.emplace_back("remind_interval_minutes", std::max(0LL, *change.remindIntervalMinutes));
  }
  try {
    db::Tx tx(db);
    if (!changes.empty()) model::update<model::TripTodo>(tx, todoId, changes);
    if (change.assigneeIds) {
      // An empty list, or one with no trip member in it, does not leave the to-do unassigned: the
      // caller becomes its only assignee.
      replaceAssignees(tx, todoId, assigneesOrCaller(tx, tripId, *change.assigneeIds, caller.userId));
    }
    auto out = readTodo(tx, tripId, todoId);
    // If the to-do was deleted after the access check, the read reports not found and the assignee
    // rows written above are not committed.
    if (out) tx.commit();
    return out;
  } catch (...) {
    return storeFailure("failed to update todo");
  }
}

Result<void> removeTodo(db::Database& db, const Caller& caller, std::string_view tripIdView,
                        std::string_view todoIdView) {
  const std::string tripId(tripIdView), todoId(todoIdView);
  if (auto r = checkAccess(db, caller, tripId, true); !r) return std::move(r).error();
  // Malformed ids can name no row, so they get the same success as a to-do already gone.
  if (!crypto::isUuid(tripId) || !crypto::isUuid(todoId)) return {};
  try {
    db::Tx tx(db);
    // Assignees must go first: their statement finds the to-do through trip_todos, so after the
    // other delete it would match nothing and leave their rows behind.
    model::exec(tx, kRemoveAssigneesOfTodo, {todoId, tripId});
    model::exec(tx, kRemoveTodo, {todoId, tripId});
    tx.commit();
  } catch (...) {
    return storeFailure("failed to delete todo");
  }
  return {};
}

Result<Todo> checkTodo(db::Database& db, const Caller& caller, std::string_view tripIdView,
                       std::string_view todoIdView, bool done) {
  const std::string tripId(tripIdView), todoId(todoIdView);
  if (auto r = checkTodoAccess(db, caller, tripId, todoId, false); !r) return std::move(r).error();
  // An empty time is what marks the to-do as not done, so unticking writes that over the old
  // value.
  const std::optional<Time> doneAt = done ? std::optional<Time>(db.clock().now()) : std::nullopt;
  try {
    db::Tx tx(db);
    const long long changed = model::exec(tx, kSetDone, {doneAt, todoId, caller.userId});
    // No row changed means the caller is not an assignee yet. Ticking then adds them, without the
    // membership test of validAssignees; unticking has nothing to undo and returns the to-do as it
    // is.
    if (changed == 0 && done) addAssignee(tx, todoId, caller.userId, doneAt);
    auto out = readTodo(tx, tripId, todoId);
    if (out) tx.commit();
    return out;
  } catch (...) {
    return storeFailure("failed to update todo");
  }
}

}  // namespace wl::todos
