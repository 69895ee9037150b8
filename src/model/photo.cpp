#include "model/photo.hpp"

namespace wl::model {

FieldList bindFields(Photo& p) {
  return {&p.id, &p.trip_id, &p.user_id, &p.album_id, &p.place_id, &p.r2_key, &p.thumbnail_key, &p.preview_key, &p.media_type, &p.lat, &p.lng, &p.taken_at, &p.exif_data, &p.created_at};
}

}  // namespace wl::model
