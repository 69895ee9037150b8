/*
 * Validates coordinates and computes distances and bounding boxes on a sphere. BBox gives a coarse
 * rectangle for a cheap range test, and HaversineMeters gives the distance that settles the
 * matter; both derive from the same Earth radius, so their results fit together.
 */
#include "geo/geo.hpp"

#include <algorithm>
#include <cmath>

namespace wl::geo {

namespace {
constexpr double kRadPerDeg = std::numbers::pi / 180.0;
// Floor for cos(lat): keeps the box finite at and near the poles.
constexpr double kMinCos = 0.01;
}  // namespace

bool validLatitude(double lat) { return lat >= -90.0 && lat <= 90.0; }  // false for NaN
bool validLongitude(double lng) { return lng >= -180.0 && lng <= 180.0; }

std::optional<std::string_view> coordinatesError(std::optional<double> lat, std::optional<double> lng) {
  if (lat && !validLatitude(*lat)) return "invalid latitude";
  if (lng && !validLongitude(*lng)) return "invalid longitude";
  return std::nullopt;
}

double HaversineMeters(double lat1, double lng1, double lat2, double lng2) {
  const double phi1 = lat1 * kRadPerDeg;
  const double phi2 = lat2 * kRadPerDeg;
  const double dPhi = (lat2 - lat1) * kRadPerDeg;
  const double dLambda = (lng2 - lng1) * kRadPerDeg;
  const double s1 = std::sin(dPhi / 2);
  // The squared sine makes the 180th meridian harmless: longitudes 179 and -179 differ by 358
  // degrees but count as 2 degrees apart.
  const double s2 = std::sin(dLambda / 2);
  const double a = s1 * s1 + std::cos(phi1) * std::cos(phi2) * s2 * s2;
  const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
  return kEarthRadiusMeters * c;
}

Box BBox(double lat, double lng, double radiusMeters) {
  const double dLat = radiusMeters / kMetersPerDegree;
  // Degrees of longitude shrink with the cosine: at latitude 60 it is 0.5, so the box spans twice
  // as many degrees of longitude as of latitude.
  const double c = std::max(std::cos(lat * kRadPerDeg), kMinCos);
  const double dLng = radiusMeters / (c * kMetersPerDegree);
  return Box{std::max(lat - dLat, -90.0), std::min(lat + dLat, 90.0),
             std::max(lng - dLng, -180.0), std::min(lng + dLng, 180.0)};
}

}  // namespace wl::geo
