/*
 * Binds photos to their table and unlinks them from a trip, album or place with one or two UPDATE
 * statements.
 */
#include "model/photo.hpp"

namespace wl::model {

FieldList bindFields(Photo& p) {
  return {&p.id, &p.trip_id, &p.user_id, &p.album_id, &p.place_id, &p.r2_key, &p.thumbnail_key, &p.preview_key, &p.media_type, &p.lat, &p.lng, &p.taken_at, &p.exif_data, &p.created_at};
}

void detachPhotos(Conn c, PhotoLink link, std::string_view match, const Params& params,
                  const std::string& adopter) {
  const char* column = link == PhotoLink::Trip    ? "trip_id"
                       : link == PhotoLink::Album ? "album_id"
                                                  : "place_id";
  const std::string where = std::string(column) + " " + std::string(match);
  // Adoption has to run first: once the link is NULL, the same condition no longer finds these
  // photos.
  if (!adopter.empty()) {
    Params adopt{adopter};
    // The adopter's placeholder stands in SET, ahead of those in the condition.
    adopt.insert(adopt.end(), params.begin(), params.end());
    exec(c, "UPDATE photos SET user_id = ? WHERE user_id IS NULL AND " + where, adopt);
  }
  exec(c, "UPDATE photos SET " + std::string(column) + " = NULL WHERE " + where, params);
}

}  // namespace wl::model
