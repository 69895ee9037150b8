#include "handler/todo.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <map>

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "db/database.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "model/todo.hpp"

namespace wl::handler {

using http::bodyText;

namespace {

[[noreturn]] void fail(int status, const char* message) { throw http::HttpError(status, message); }

// "YYYY-MM-DDTHH:MM:SS[.f…](Z|±HH:MM)": the layout RFC 3339 fixes; the values themselves are
// checked by parseTimestamp.
bool rfc3339Layout(std::string_view s) {
  auto digits = [&](std::size_t at, std::size_t n) {
    if (at + n > s.size()) return false;
    return std::all_of(s.begin() + at, s.begin() + at + n, [](unsigned char c) { return std::isdigit(c); });
  };
  if (!digits(0, 4) || s.size() < 20 || s[4] != '-' || !digits(5, 2) || s[7] != '-' || !digits(8, 2) ||
      s[10] != 'T' || !digits(11, 2) || s[13] != ':' || !digits(14, 2) || s[16] != ':' || !digits(17, 2)) {
    return false;
  }
  std::size_t i = 19;
  if (s[i] == '.') {
    std::size_t j = i + 1;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j == i + 1) return false;
    i = j;
  }
  if (i < s.size() && s[i] == 'Z') return i + 1 == s.size();
  return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digits(i + 1, 2) && s[i + 3] == ':' && digits(i + 4, 2);
}

// A body key that "carries a value": present and not null.
bool carries(const boost::json::object& body, std::string_view key) {
  auto it = body.find(key);
  return it != body.end() && !it->value().is_null();
}

std::optional<std::vector<std::string>> bodyIdList(const boost::json::object& body, std::string_view key) {
  if (!carries(body, key)) return std::nullopt;
  const auto* arr = body.at(key).if_array();
  if (!arr) fail(400, "invalid request body");
  std::vector<std::string> ids;
  for (const auto& v : *arr) {
    if (!v.is_string()) fail(400, "invalid request body");
    ids.emplace_back(v.get_string());
  }
  return ids;
}

// remind_at / due_at of a body: nullopt when the key carries no value; otherwise the parsed time
// (empty for blank text), or 400 with `message`.
std::optional<std::optional<Time>> bodyTime(const boost::json::object& body, std::string_view key,
                                            const char* message) {
  if (!carries(body, key)) return std::nullopt;
  ParsedTime parsed = parseRemindAt(bodyText(body, key));
  if (!parsed.ok) fail(400, message);
  return parsed.time;
}

std::optional<model::TripTodo> findTodo(model::Conn c, const std::string& tripId, const std::string& todoId) {
  if (!crypto::isUuid(tripId) || !crypto::isUuid(todoId)) return std::nullopt;
  return model::selectOne<model::TripTodo>(c, model::Query{"id = ? AND trip_id = ?", model::Params{todoId, tripId}});
}

boost::json::object todoResponse(const model::TripTodo& t, boost::json::array assignees) {
  boost::json::object o;
  o["id"] = t.id;
  o["trip_id"] = t.trip_id;
  o["title"] = t.title;
  o["created_by"] = t.created_by;
  if (t.due_at) o["due_at"] = formatRFC3339(*t.due_at);
  if (t.remind_at) o["remind_at"] = formatRFC3339(*t.remind_at);
  o["remind_interval_minutes"] = t.remind_interval_minutes;
  o["created_at"] = formatRFC3339(t.created_at);
  o["assignees"] = std::move(assignees);
  return o;
}

// The responses of `todos`, each with its assignees (name, or e-mail when the name is empty).
boost::json::array todoResponses(model::Conn c, const std::vector<model::TripTodo>& todos) {
  std::map<std::string, boost::json::array> assignees;
  if (!todos.empty()) {
    std::vector<std::string> ids;
    for (const auto& t : todos) ids.push_back(t.id);
    model::Params params;
    const std::string in = model::inList(ids, params);
    model::queryRows(c,
                     "SELECT a.todo_id, a.user_id, u.name, u.email, " + c.db.ts("a.done_at") +
                         " FROM trip_todo_assignees a"
                         " LEFT JOIN users u ON CAST(u.id AS TEXT) = a.user_id AND u.deleted_at IS NULL"
                         " WHERE a.todo_id IN (" + in + ")",
                     params, [&](const soci::row& r) {
                       std::string name = model::getText(r, 2);
                       if (name.empty()) name = model::getText(r, 3);
                       boost::json::object a{{"user_id", model::getText(r, 1)}, {"name", name}};
                       if (auto done = model::getTime(r, 4)) a["done_at"] = formatRFC3339(*done);
                       assignees[model::getText(r, 0)].push_back(std::move(a));
                     });
  }
  boost::json::array out;
  for (const auto& t : todos) out.push_back(todoResponse(t, std::move(assignees[t.id])));
  return out;
}

boost::json::object readTodo(model::Conn c, const std::string& tripId, const std::string& todoId) {
  auto todo = findTodo(c, tripId, todoId);
  if (!todo) fail(404, "todo not found");
  return todoResponses(c, {*todo}).at(0).as_object();
}

// The assignees a body asks for, or the caller alone when none of them is a trip member.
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

}  // namespace

ParsedTime parseRemindAt(const std::optional<std::string>& text) {
  if (!text) return {};
  const std::string trimmed = trimSpace(*text);
  if (trimmed.empty()) return {};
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
  model::Params params{tripId};
  const std::string in = model::inList(candidates, params);
  std::vector<std::string> members;
  model::queryRows(c, "SELECT user_id FROM trip_members WHERE trip_id = ? AND user_id IN (" + in + ")", params,
                   [&](const soci::row& r) { members.push_back(model::getText(r, 0)); });
  std::erase_if(candidates, [&](const std::string& id) {
    return std::find(members.begin(), members.end(), id) == members.end();
  });
  return candidates;
}

http::Response TodoHandler::list(http::Request& req) {
  const std::string tripId = req.param("id");
  auth::RequireTripAccess(db_, req.identity, tripId, false);
  boost::json::array data;
  try {
    db::Session s(db_);
    data = todoResponses(s, model::select<model::TripTodo>(
                                s, model::Query{"trip_id = ?", model::Params{tripId}, "ORDER BY created_at, id"}));
  } catch (...) {
    http::failWith(500, "failed to load todos");
  }
  return http::Response::json(boost::json::object{{"data", std::move(data)}});
}

http::Response TodoHandler::create(http::Request& req) {
  const std::string tripId = req.param("id");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  const auto body = req.jsonObject();
  const auto title = bodyText(body, "title");
  http::checkLength("title", title);
  model::TripTodo todo;
  todo.trip_id = tripId;
  todo.title = trimSpace(title.value_or(""));
  if (todo.title.empty()) fail(400, "title is required");
  todo.remind_at = bodyTime(body, "remind_at", "remind_at must be RFC3339").value_or(std::nullopt);
  todo.due_at = bodyTime(body, "due_at", "due_at must be RFC3339").value_or(std::nullopt);
  todo.remind_interval_minutes = std::max(0LL, http::bodyInteger(body, "remind_interval_minutes").value_or(0));
  todo.created_by = req.identity.userId;
  const auto requested = bodyIdList(body, "assignee_ids").value_or(std::vector<std::string>{});

  boost::json::object out;
  try {
    db::Tx tx(db_);
    const auto assignees = assigneesOrCaller(tx, tripId, requested, req.identity.userId);
    model::insert(tx, todo);
    for (const auto& userId : assignees) addAssignee(tx, todo.id, userId, std::nullopt);
    out = readTodo(tx, tripId, todo.id);
    tx.commit();
  } catch (...) {
    http::failWith(500, "failed to create todo");
  }
  return http::Response::json(201, out);
}

http::Response TodoHandler::update(http::Request& req) {
  const std::string tripId = req.param("id");
  const std::string todoId = req.param("todoId");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  {
    db::Session s(db_);
    if (!findTodo(s, tripId, todoId)) fail(404, "todo not found");
  }
  const auto body = req.jsonObject();
  model::Changes changes;
  const auto title = bodyText(body, "title");
  http::checkLength("title", title);
  if (auto t = trimSpace(title.value_or("")); !t.empty()) changes.emplace_back("title", t);
  if (auto t = bodyTime(body, "remind_at", "remind_at must be RFC3339")) changes.emplace_back("remind_at", *t);
  if (auto t = bodyTime(body, "due_at", "due_at must be RFC3339")) changes.emplace_back("due_at", *t);
  if (auto minutes = http::bodyInteger(body, "remind_interval_minutes")) {
    changes.emplace_back("remind_interval_minutes", std::max(0LL, *minutes));
  }
  const auto requested = bodyIdList(body, "assignee_ids");

  boost::json::object out;
  try {
    db::Tx tx(db_);
    if (!changes.empty()) model::update<model::TripTodo>(tx, todoId, changes);
    if (requested) {
      const auto wanted = assigneesOrCaller(tx, tripId, *requested, req.identity.userId);
      std::vector<std::string> current;
      model::queryRows(tx, "SELECT user_id FROM trip_todo_assignees WHERE todo_id = ?", {todoId},
                       [&](const soci::row& r) { current.push_back(model::getText(r, 0)); });
      // Rows that stay keep their done_at and last_notified_at.
      for (const auto& userId : current) {
        if (std::find(wanted.begin(), wanted.end(), userId) == wanted.end()) {
          model::exec(tx, "DELETE FROM trip_todo_assignees WHERE todo_id = ? AND user_id = ?", {todoId, userId});
        }
      }
      for (const auto& userId : wanted) {
        if (std::find(current.begin(), current.end(), userId) == current.end()) {
          addAssignee(tx, todoId, userId, std::nullopt);
        }
      }
    }
    out = readTodo(tx, tripId, todoId);
    tx.commit();
  } catch (...) {
    http::failWith(500, "failed to update todo");
  }
  return http::Response::json(out);
}

http::Response TodoHandler::remove(http::Request& req) {
  const std::string tripId = req.param("id");
  const std::string todoId = req.param("todoId");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  if (crypto::isUuid(tripId) && crypto::isUuid(todoId)) {
    try {
      db::Tx tx(db_);
      // Only the assignees of a to-do of this trip: an id from another trip removes nothing.
      model::exec(tx,
                  "DELETE FROM trip_todo_assignees WHERE todo_id IN "
                  "(SELECT CAST(id AS TEXT) FROM trip_todos WHERE id = ? AND trip_id = ?)",
                  {todoId, tripId});
      model::exec(tx, "DELETE FROM trip_todos WHERE id = ? AND trip_id = ?", {todoId, tripId});
      tx.commit();
    } catch (...) {
      http::failWith(500, "failed to delete todo");
    }
  }
  return http::Response::json(boost::json::object{{"success", true}});
}

http::Response TodoHandler::check(http::Request& req) {
  const std::string tripId = req.param("id");
  const std::string todoId = req.param("todoId");
  auth::RequireTripAccess(db_, req.identity, tripId, false);
  {
    db::Session s(db_);
    if (!findTodo(s, tripId, todoId)) fail(404, "todo not found");
  }
  const bool done = http::bodyFlag(req.jsonObject(), "done");
  const std::optional<Time> doneAt = done ? std::optional<Time>(db_.clock().now()) : std::nullopt;

  boost::json::object out;
  try {
    db::Tx tx(db_);
    const long long changed = model::exec(
        tx, "UPDATE trip_todo_assignees SET done_at = ? WHERE todo_id = ? AND user_id = ?",
        {doneAt, todoId, req.identity.userId});
    if (changed == 0 && done) addAssignee(tx, todoId, req.identity.userId, doneAt);
    out = readTodo(tx, tripId, todoId);
    tx.commit();
  } catch (...) {
    http::failWith(500, "failed to update todo");
  }
  return http::Response::json(out);
}

}  // namespace wl::handler
