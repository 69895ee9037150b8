#pragma once
// Great-circle geometry on a spherical Earth (radius 6371000 m). Pure functions, safe from
// any thread. Coordinates are degrees: latitude north positive, longitude east positive.
#include <numbers>
#include <optional>
#include <string_view>

namespace wl::geo {

inline constexpr double kEarthRadiusMeters = 6371000.0;
// Length of one degree of latitude: kEarthRadiusMeters * pi / 180.
inline constexpr double kMetersPerDegree = kEarthRadiusMeters * std::numbers::pi / 180.0;

// Whether a value is a latitude (finite, within ±90) or a longitude (finite, within ±180).
bool validLatitude(double lat);
bool validLongitude(double lng);
// Why a position written by a caller is no point on the globe: "invalid latitude" when `lat`
// is given and not a latitude, else "invalid longitude" when `lng` is given and not a
// longitude; nullopt when both (or what was given of them) are fine.
std::optional<std::string_view> coordinatesError(std::optional<double> lat, std::optional<double> lng);

// Haversine distance in metres between (lat1, lng1) and (lat2, lng2).
double HaversineMeters(double lat1, double lng1, double lat2, double lng2);

struct Box {
  double minLat;
  double maxLat;
  double minLng;
  double maxLng;
};

// A latitude/longitude box that contains every point within `radiusMeters` of (lat, lng),
// clamped to [-90, 90] x [-180, 180] and never wrapped across the 180th meridian. Near the
// poles the longitude half-width is capped at 100 times the latitude half-width.
Box BBox(double lat, double lng, double radiusMeters);

}  // namespace wl::geo
