#pragma once
// EXIF of an uploaded photo, read with libexif: the capture time, the GPS position and every
// tag by its standard name with its value printed as text ("{25 1}" for a rational, "[…]" for
// a list). A photo without readable EXIF gives all four absent; this is never an error.
// Pure function of the bytes; any thread.
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace wl::photo {

struct ExifInfo {
  std::optional<double> lat;  // degrees, south negative; never non-finite
  std::optional<double> lng;  // degrees, west negative
  std::optional<Time> takenAt;  // DateTimeOriginal read as UTC
  std::optional<boost::json::object> tags;  // tag name → printed value
};

ExifInfo extractExif(std::string_view bytes);

// "YYYY:MM:DD HH:MM:SS" as a UTC time; nullopt for any other form or an impossible date.
std::optional<Time> parseExifTime(std::string_view text);

}  // namespace wl::photo
