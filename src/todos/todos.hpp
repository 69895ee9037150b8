#pragma once
// A trip's to-dos. Editors create, change and delete them; anyone who can see the trip may
// tick one off for themselves (becoming an assignee if they were not). Assignees must be
// explicit members of the trip; when none qualifies the caller is assigned. Reminders are sent
// by the reminder task (reminders/todo_reminders.hpp) from remind_at and the interval.
//
// Every operation checks the caller's access first (see trips/trip_access.hpp for its errors)
// and returns the API's errors as values. Safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "model/record.hpp"
#include "model/todo.hpp"

namespace wl::todos {

// `parseRemindAt`: absent or blank text gives no time and success; otherwise the trimmed
// text must be an RFC 3339 timestamp (with "T" and an offset), converted to UTC.
struct ParsedTime {
  std::optional<Time> time;
  bool ok = true;
};
ParsedTime parseRemindAt(const std::optional<std::string>& text);

// `validAssignees`: the ids among `userIds` with a trip_members row for the trip, each once, in
// the order given. Throws on a database error.
std::vector<std::string> validAssignees(model::Conn c, const std::string& tripId,
                                        const std::vector<std::string>& userIds);

struct Assignee {
  std::string userId;
  std::string name;  // the user's name, or e-mail when the name is empty
  std::optional<Time> doneAt;
};

struct Todo {
  model::TripTodo todo;
  std::vector<Assignee> assignees;
};

// Oldest first. Errors: the access check's (viewing); failure 500 "failed to load todos".
Result<std::vector<Todo>> listTodos(db::Database& db, const Caller& caller, std::string_view tripId);

struct NewTodo {
  std::string title{};                     // trimmed; required
  std::optional<std::string> remindAt{};   // RFC 3339 text; blank: none
  std::optional<std::string> dueAt{};
  long long remindIntervalMinutes = 0;   // below 0 counts as 0
  std::vector<std::string> assigneeIds{};  // none of them a member: the caller
};
// Errors: the access check's (editing); invalid "title is required", "remind_at must be
// RFC3339", "due_at must be RFC3339"; failure 500 "failed to create todo".
Result<Todo> addTodo(db::Database& db, const Caller& caller, std::string_view tripId, const NewTodo& in);

// Only what is set changes; a blank title changes nothing, blank time text clears the time.
struct TodoChange {
  std::optional<std::string> title{};
  std::optional<std::string> remindAt{};
  std::optional<std::string> dueAt{};
  std::optional<long long> remindIntervalMinutes{};
  std::optional<std::vector<std::string>> assigneeIds{};  // replaces the assignees; kept rows
                                                        // keep their done_at
};
// Errors: the access check's (editing); not_found "todo not found"; the time errors of
// addTodo; failure 500 "failed to update todo".
Result<Todo> changeTodo(db::Database& db, const Caller& caller, std::string_view tripId,
                        std::string_view todoId, const TodoChange& change);

// Removing a to-do that is not there succeeds. Errors: the access check's (editing); failure
// 500 "failed to delete todo".
Result<void> removeTodo(db::Database& db, const Caller& caller, std::string_view tripId,
                        std::string_view todoId);

// Marks the to-do done (or not) for the caller. Errors: the access check's (viewing);
// not_found "todo not found"; failure 500 "failed to update todo".
Result<Todo> checkTodo(db::Database& db, const Caller& caller, std::string_view tripId,
                       std::string_view todoId, bool done);

// The caller may see (`edit`: change) the trip and the to-do is one of it: what a malformed
// request is answered with first.
Result<void> checkTodoAccess(db::Database& db, const Caller& caller, std::string_view tripId,
                             std::string_view todoId, bool edit);

}  // namespace wl::todos
