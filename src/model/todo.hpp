#pragma once
// TripTodo (`trip_todos`) and TripTodoAssignee (`trip_todo_assignees`, composite key
// (todo_id, user_id), declared text; last_notified_at never serialised).
#include <optional>
#include <string>
#include <vector>

#include "model/record.hpp"

namespace wl::model {

struct TripTodoAssignee {
  static constexpr const char* kTable = "trip_todo_assignees";
  std::string todo_id;
  std::string user_id;
  std::optional<Time> done_at;
  std::optional<Time> last_notified_at;
};
FieldList bindFields(TripTodoAssignee& a);

struct TripTodo {
  static constexpr const char* kTable = "trip_todos";
  std::string id;
  std::string trip_id;
  std::string title;
  std::string created_by;
  std::optional<Time> due_at;
  std::optional<Time> remind_at;
  long long remind_interval_minutes = 0;
  Time created_at{};
  Time updated_at{};
  std::optional<std::vector<TripTodoAssignee>> assignees;  // not a column; "assignees" if loaded
};
FieldList bindFields(TripTodo& t);
boost::json::object toJson(const TripTodo& t);

}  // namespace wl::model
