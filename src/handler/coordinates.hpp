#pragma once
// The check every write of a position makes before it stores anything (places, imported
// places, events, a photo's position), so no row holds a point off the globe. Any thread.
#include <optional>

namespace wl::handler {

// Throws http::HttpError 400 "invalid latitude" when `lat` is given and is not finite within
// ±90 degrees, else 400 "invalid longitude" when `lng` is given and is not finite within ±180.
// Absent values pass.
void requireValidCoordinates(std::optional<double> lat, std::optional<double> lng);

}  // namespace wl::handler
