/*
 * Lists album members for binding by position, so their order must match the columns read.
 */
#include "model/album.hpp"

namespace wl::model {

FieldList bindFields(Album& a) {
  return {&a.id, &a.group_id, &a.title, &a.description, &a.cover_photo_id, &a.created_at, &a.updated_at};
}

FieldList bindFields(TripAlbum& t) {
  return {&t.trip_id, &t.album_id};
}

}  // namespace wl::model
