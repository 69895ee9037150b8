/*
 * Lists a trip member's fields in column order for binding.
 */
#include "model/trip_member.hpp"

namespace wl::model {

FieldList bindFields(TripMember& t) {
  return {&t.id, &t.trip_id, &t.user_id, &t.role, &t.created_at};
}

}  // namespace wl::model
