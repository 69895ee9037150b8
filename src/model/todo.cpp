/*
 * Binds the fields of to-dos and their assignees, and builds the JSON tree of a to-do with its
 * assignees.
 */
#include "model/todo.hpp"

namespace wl::model {

FieldList bindFields(TripTodoAssignee& t) {
  return {&t.todo_id, &t.user_id, &t.done_at, &t.last_notified_at};
}

FieldList bindFields(TripTodo& t) {
  return {&t.id, &t.trip_id, &t.title, &t.created_by, &t.due_at, &t.remind_at, &t.remind_interval_minutes, &t.created_at, &t.updated_at};
}

boost::json::object toJson(const TripTodo& t) {
  boost::json::object o = detail::toJson(TripTodo::kTable, bindFields(const_cast<TripTodo&>(t)));
  // Tests whether the list was loaded, not whether it has entries.
  if (t.assignees) o.emplace("assignees", toJson(*t.assignees));
  return o;
}

}  // namespace wl::model
