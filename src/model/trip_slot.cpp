/*
 * Lists a trip slot's fields in column order for binding.
 */
#include "model/trip_slot.hpp"

namespace wl::model {

FieldList bindFields(TripSlot& t) {
  return {&t.id, &t.trip_id, &t.day_number, &t.slot_type, &t.start_time, &t.end_time, &t.order, &t.created_at};
}

}  // namespace wl::model
