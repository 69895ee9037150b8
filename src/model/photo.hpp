#pragma once
// Photo (`photos`): a photo or video ("photo" default, "video") stored as blobs under r2_key,
// thumbnail_key, preview_key. lat/lng are left out of the JSON when 0; user_id is the uploader.
#include <optional>
#include <string>
#include <string_view>

#include "model/record.hpp"

namespace wl::model {

struct Photo {
  static constexpr const char* kTable = "photos";
  std::string id;
  std::optional<std::string> trip_id;
  std::optional<std::string> user_id;
  std::optional<std::string> album_id;
  std::optional<std::string> place_id;
  std::string r2_key;
  std::string thumbnail_key;
  std::string preview_key;
  std::string media_type;
  double lat = 0;
  double lng = 0;
  std::optional<Time> taken_at;
  JSON exif_data;
  Time created_at{};
};
FieldList bindFields(Photo& p);

// What a photo can hang on; removing one of them detaches its photos rather than deleting them.
enum class PhotoLink { Trip, Album, Place };

// Clears the link of every photo whose trip, album or place id matches `match` (a condition on
// the column such as "= ?" or "IN (SELECT id FROM albums WHERE group_id = ?)", bound to
// `params`). With an `adopter`, photos that have no owner are given to that user first, so none
// is left belonging to nobody. Runs on the caller's connection; throws on failure.
void detachPhotos(Conn c, PhotoLink link, std::string_view match, const Params& params,
                  const std::string& adopter = {});

}  // namespace wl::model
