/*
 * Lists the fields of containers and stops for binding; the order must match the table's columns,
 * since other code pairs the two by position.
 */
#include "model/trip_container.hpp"

namespace wl::model {

FieldList bindFields(TripContainer& t) {
  return {&t.id, &t.trip_id, &t.kind, &t.day_number, &t.slot_type, &t.start_time, &t.end_time, &t.order, &t.created_at};
}

FieldList bindFields(TripStop& t) {
  return {&t.id, &t.trip_id, &t.container_id, &t.place_id, &t.order, &t.is_alternative, &t.personal_notes, &t.transit_from_prev, &t.transit_mode_override, &t.arrival_place_id, &t.departure_place_id, &t.visited_at, &t.created_at};
}

}  // namespace wl::model
