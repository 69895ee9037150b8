#pragma once
// A trip's to-dos. Editors create, change and delete them; anyone who can see the trip may
// tick one off for themselves (becoming an assignee if they were not). Assignees must be
// explicit members of the trip; when none qualifies the caller is assigned. Reminders are
// sent by the reminder task (reminders/todo_reminders.hpp) from remind_at and the interval.
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "model/record.hpp"

namespace wl::handler {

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

class TodoHandler {
 public:
  explicit TodoHandler(db::Database& db) : db_(db) {}
  http::Response list(http::Request& req);
  http::Response create(http::Request& req);
  http::Response update(http::Request& req);
  http::Response remove(http::Request& req);
  http::Response check(http::Request& req);

 private:
  db::Database& db_;
};

}  // namespace wl::handler
