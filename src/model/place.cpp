/*
 * Binds places to their table and adds the distance to a place's JSON, as an object or as text.
 */
#include "model/place.hpp"

#include "core/json_text.hpp"
#include "model/record_text.hpp"

namespace wl::model {

FieldList bindFields(Place& p) {
  return {&p.id, &p.group_id, &p.name, &p.lat, &p.lng, &p.category, &p.country, &p.city, &p.address, &p.notes, &p.metadata, &p.google_maps_url, &p.google_place_id, &p.photo_url, &p.rating, &p.status, &p.source, &p.created_at, &p.updated_at, &p.deleted_at};
}

boost::json::object toJson(const PlaceWithDistance& p) {
  boost::json::object o = toJson(p.place);
  o.emplace("distance_meters", p.distance_meters);
  return o;
}

void appendJson(std::string& out, const PlaceWithDistance& p) {
  appendJson(out, p.place);
  // Reopens the finished object: {"id":"x"} becomes {"id":"x", and the distance member and a new
  // brace follow.
  out.back() = ',';  // the place's closing brace: its object always has members
  out += "\"distance_meters\":";
  appendJsonNumber(out, p.distance_meters);
  out += '}';
}

}  // namespace wl::model
