#include "handler/todo.hpp"

#include <boost/json.hpp>

#include "handler/trip_error.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "trips/trip_access.hpp"

namespace wl::handler {

using http::bodyText;
namespace json = boost::json;

namespace {

// A body key that "carries a value": present and not null.
bool carries(const json::object& body, std::string_view key) {
  auto it = body.find(key);
  return it != body.end() && !it->value().is_null();
}

// Keeps "not given" apart from "given but empty": a missing or null key yields nullopt, while []
// yields an empty list. One element that is not a string rejects the whole body with 400; the ids
// themselves are not checked here.
std::optional<std::vector<std::string>> bodyIdList(const json::object& body, std::string_view key) {
  if (!carries(body, key)) return std::nullopt;
  // at() cannot throw here, since carries() has just found the key; if_array() gives null for a
  // value of another type.
  const auto* arr = body.at(key).if_array();
  if (!arr) throw http::HttpError(400, "invalid request body");
  std::vector<std::string> ids;
  for (const auto& v : *arr) {
    if (!v.is_string()) throw http::HttpError(400, "invalid request body");
    ids.emplace_back(v.get_string());
  }
  return ids;
}

// The text of a time key that carries a value ("" for a blank one); nullopt when it carries none.
std::optional<std::string> bodyTimeText(const json::object& body, std::string_view key) {
  if (!carries(body, key)) return std::nullopt;
  return bodyText(body, key).value_or("");
}

// Builds a complete to-do from a create body, filling in what is missing: an empty title, an
// interval of 0 and no assignees. The title's length is checked while it is still optional, ahead
// of the default.
todos::NewTodo newTodoOf(const json::object& body) {
  todos::NewTodo in;
  const auto title = bodyText(body, "title");
  http::checkLength("title", title);
  in.title = title.value_or("");
  in.remindAt = bodyTimeText(body, "remind_at");
  in.dueAt = bodyTimeText(body, "due_at");
  in.remindIntervalMinutes = http::bodyInteger(body, "remind_interval_minutes").value_or(0);
  in.assigneeIds = bodyIdList(body, "assignee_ids").value_or(std::vector<std::string>{});
  return in;
}

// Unlike newTodoOf, leaves every field optional, so changeTodo can tell a key that was left out
// from one given as blank, 0 or [].
todos::TodoChange todoChangeOf(const json::object& body) {
  todos::TodoChange in;
  in.title = bodyText(body, "title");
  http::checkLength("title", in.title);
  in.remindAt = bodyTimeText(body, "remind_at");
  in.dueAt = bodyTimeText(body, "due_at");
  in.remindIntervalMinutes = http::bodyInteger(body, "remind_interval_minutes");
  in.assigneeIds = bodyIdList(body, "assignee_ids");
  return in;
}

}  // namespace

// Leaves out due_at, remind_at and an assignee's done_at when they are unset instead of writing
// null, so a reader must test for the key.
json::object todoJson(const todos::Todo& todo) {
  const model::TripTodo& t = todo.todo;
  json::object o;
  o["id"] = t.id;
  o["trip_id"] = t.trip_id;
  o["title"] = t.title;
  o["created_by"] = t.created_by;
  if (t.due_at) o["due_at"] = formatRFC3339(*t.due_at);
  if (t.remind_at) o["remind_at"] = formatRFC3339(*t.remind_at);
  o["remind_interval_minutes"] = t.remind_interval_minutes;
  o["created_at"] = formatRFC3339(t.created_at);
  json::array assignees;
  for (const auto& a : todo.assignees) {
    json::object row{{"user_id", a.userId}, {"name", a.name}};
    if (a.doneAt) row["done_at"] = formatRFC3339(*a.doneAt);
    assignees.push_back(std::move(row));
  }
  o["assignees"] = std::move(assignees);
  return o;
}

http::Response TodoHandler::list(http::Request& req) {
  json::array data;
  for (const auto& t : orThrow(todos::listTodos(db_, req.identity, req.param("id")))) data.push_back(todoJson(t));
  return http::Response::json(json::object{{"data", std::move(data)}});
}

http::Response TodoHandler::create(http::Request& req) {
  const std::string tripId = req.param("id");
  // Reading the JSON and picking its fields both happen inside the first lambda, so either kind of
  // error reaches the access check. With "assignee_ids": "x", bodyIdList throws 400, checkAccess
  // runs, and the 400 is answered only if that check passes.
  const auto in = parseChecked([&] { return newTodoOf(req.jsonObject()); },
                               [&] { return trips::checkAccess(db_, req.identity, tripId, true); });
  return http::Response::json(201, todoJson(orThrow(todos::addTodo(db_, req.identity, tripId, in))));
}

http::Response TodoHandler::update(http::Request& req) {
  const std::string tripId = req.param("id");
  const std::string todoId = req.param("todoId");
  const auto in = parseChecked([&] { return todoChangeOf(req.jsonObject()); },
                               [&] { return todos::checkTodoAccess(db_, req.identity, tripId, todoId, true); });
  return http::Response::json(todoJson(orThrow(todos::changeTodo(db_, req.identity, tripId, todoId, in))));
}

http::Response TodoHandler::remove(http::Request& req) {
  orThrow(todos::removeTodo(db_, req.identity, req.param("id"), req.param("todoId")));
  return http::Response::json(json::object{{"success", true}});
}

http::Response TodoHandler::check(http::Request& req) {
  const std::string tripId = req.param("id");
  const std::string todoId = req.param("todoId");
  // Passes false where update passes true, because ticking off is open to anyone who can see the
  // trip, not just to editors.
  const bool done = parseChecked([&] { return http::bodyFlag(req.jsonObject(), "done"); },
                                 [&] { return todos::checkTodoAccess(db_, req.identity, tripId, todoId, false); });
  return http::Response::json(todoJson(orThrow(todos::checkTodo(db_, req.identity, tripId, todoId, done))));
}

}  // namespace wl::handler
