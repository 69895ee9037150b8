#pragma once
// The to-do routes of a trip (the operations are in todos/todos.hpp), and a to-do's JSON form,
// which every caller of those operations answers with. One object per process, shared by the
// routes; safe from any thread.
#include <boost/json/object.hpp>

#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "todos/todos.hpp"

namespace wl::handler {

// id, trip_id, title, created_by, due_at and remind_at (when set), remind_interval_minutes,
// created_at, assignees [{user_id, name, done_at (when done)}].
boost::json::object todoJson(const todos::Todo& t);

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
