/*
 * Pairs event members with columns by position; raw_data is the one JSON member.
 */
#include "model/event.hpp"

namespace wl::model {

FieldList bindFields(Event& e) {
  return {&e.id, &e.name, &e.description, &e.venue, &e.image_url, &e.lat, &e.lng, &e.start_time, &e.end_time, &e.category, &e.source_id, &e.source_url, &e.raw_data, &e.created_at};
}

}  // namespace wl::model
