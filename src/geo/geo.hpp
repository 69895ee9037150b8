#pragma once
// Great-circle geometry on a spherical Earth (radius 6371000 m). Pure functions, safe from
// any thread. Coordinates are degrees: latitude north positive, longitude east positive.
#include <numbers>

namespace wl::geo {

inline constexpr double kEarthRadiusMeters = 6371000.0;
// Length of one degree of latitude: kEarthRadiusMeters * pi / 180.
inline constexpr double kMetersPerDegree = kEarthRadiusMeters * std::numbers::pi / 180.0;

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
