#pragma once
// Place (`places`): a place of a group's library; soft-deleted. lat/lng are always
// serialised (0 included). Status "active" (default) / "archived"; source "manual" (default),
// "google", "event". PlaceWithDistance is a distance query's row: the place's JSON plus
// "distance_meters".
#include <optional>
#include <string>

#include "model/record.hpp"

namespace wl::model {

struct Place {
  static constexpr const char* kTable = "places";
  std::string id;
  std::optional<std::string> group_id;
  std::string name;
  double lat = 0;
  double lng = 0;
  std::string category;
  std::string country;
  std::string city;
  std::string address;
  std::string notes;
  JSON metadata;
  std::string google_maps_url;
  std::optional<std::string> google_place_id;
  std::optional<std::string> photo_url;
  std::optional<double> rating;
  std::string status;
  std::string source;
  Time created_at{};
  Time updated_at{};
  std::optional<Time> deleted_at;
};
FieldList bindFields(Place& p);

struct PlaceWithDistance {
  Place place;
  double distance_meters = 0;
};
boost::json::object toJson(const PlaceWithDistance& p);
// The same as JSON text appended to `out`.
void appendJson(std::string& out, const PlaceWithDistance& p);

}  // namespace wl::model
