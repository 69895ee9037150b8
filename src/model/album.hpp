#pragma once
// Album (`albums`) and TripAlbum (`trip_albums`, composite key (trip_id, album_id)).
// cover_photo_id is not tied to photos by a constraint; photo deletion clears it.
#include <optional>
#include <string>

#include "model/record.hpp"

namespace wl::model {

struct Album {
  static constexpr const char* kTable = "albums";
  std::string id;
  std::optional<std::string> group_id;
  std::string title;
  std::string description;  // JSON if set
  std::optional<std::string> cover_photo_id;
  Time created_at{};
  Time updated_at{};
};
FieldList bindFields(Album& a);

struct TripAlbum {
  static constexpr const char* kTable = "trip_albums";
  std::string trip_id;
  std::string album_id;
};
FieldList bindFields(TripAlbum& a);

}  // namespace wl::model
