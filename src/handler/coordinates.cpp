/*
 * Turns the message geo::coordinatesError returns into an HTTP 400; no message means the position
 * is accepted.
 */
#include "handler/coordinates.hpp"

#include <string>

#include "geo/geo.hpp"
#include "http/http_error.hpp"

namespace wl::handler {

void requireValidCoordinates(std::optional<double> lat, std::optional<double> lng) {
  if (auto error = geo::coordinatesError(lat, lng)) throw http::HttpError(400, std::string(*error));
}

}  // namespace wl::handler
