/*
 * Lists an interaction's fields by address, so reads can fill them.
 */
#include "model/interaction.hpp"

namespace wl::model {

FieldList bindFields(PlaceInteraction& p) {
  return {&p.id, &p.user_id, &p.place_id, &p.type, &p.rating, &p.created_at};
}

}  // namespace wl::model
