/*
 * Binds the fields of a planned place and builds its JSON tree.
 */
#include "model/trip_place.hpp"

namespace wl::model {

FieldList bindFields(TripPlace& t) {
  return {&t.id, &t.trip_id, &t.place_id, &t.slot_id, &t.day_number, &t.order, &t.is_backup, &t.personal_notes, &t.transit_from_prev, &t.transit_mode_override, &t.arrival_place_id, &t.departure_place_id, &t.visited_at, &t.created_at};
}

boost::json::object toJson(const TripPlace& p) {
  boost::json::object o = detail::toJson(TripPlace::kTable, bindFields(const_cast<TripPlace&>(p)));
  // Added last, so it follows the columns; a slot not loaded leaves no member, not null.
  if (p.slot) o.emplace("slot", toJson(*p.slot));
  return o;
}

}  // namespace wl::model
