#include "handler/place.hpp"

#include <boost/json.hpp>

#include "core/text.hpp"
#include "handler/coordinates.hpp"
#include "handler/page_answer.hpp"
#include "handler/error_answer.hpp"
#include "http/body_fields.hpp"
#include "http/query_params.hpp"
#include "model/place.hpp"
#include "places/places.hpp"

namespace wl::handler {

using http::bodyNumber;
using http::bodyObject;
using http::bodyText;
using http::queryDouble;

namespace {

using boost::json::array;
using boost::json::object;

places::GroupFilter groupFilter(const http::Request& req) {
  std::string g = req.queryOr("group_id");
  if (g.empty()) return std::nullopt;
  return g;
}

// The editable place fields of a create or update body, type-checked, the position on the globe.
places::PlaceFields readPlaceFields(const object& body) {
  places::PlaceFields f;
  f.name = bodyText(body, "name");
  f.lng = bodyNumber(body, "lng");
  f.lat = bodyNumber(body, "lat");
  f.category = bodyText(body, "category");
  f.country = bodyText(body, "country");
  f.city = bodyText(body, "city");
  f.address = bodyText(body, "address");
  f.notes = bodyText(body, "notes");
  f.metadata = bodyObject(body, "metadata");
  f.googleMapsUrl = bodyText(body, "google_maps_url");
  requireValidCoordinates(f.lat, f.lng);
  return f;
}

http::Response message(const char* text) { return http::Response::json(object{{"message", text}}); }

}  // namespace

http::Response PlaceHandler::list(http::Request& req) {
  places::PlaceSearch search;
  search.page = http::queryInt(req, "page", 1);
  search.limit = http::queryLimit(req, places::kDefaultPageSize, places::kMaxPageSize);
  search.categories = splitCategories(req.queryOr("category"));
  search.country = req.queryOr("country");
  search.city = req.queryOr("city");
  search.groupId = groupFilter(req);
  search.text = req.queryOr("q");
  const places::PlacePage page = orFail(places::searchLibrary(db_, req.identity, std::move(search)));
  return pageAnswer(page.limit, page.page, page.total, [&](std::string& out) {
    out.reserve(page.places.size() * kRowBytes + 64);
    model::appendJson(out, page.places);
  });
}

http::Response PlaceHandler::filters(http::Request& req) {
  array data;
  for (const auto& v : orFail(places::listFilterValues(db_, req.identity, groupFilter(req)))) {
    data.push_back(object{{"country", v.country}, {"city", v.city}, {"count", v.count}});
  }
  return http::Response::json(object{{"data", std::move(data)}});
}

http::Response PlaceHandler::create(http::Request& req) {
  const object body = req.jsonObject();
  places::NewPlace input;
  input.fields = readPlaceFields(body);
  input.groupId = bodyText(body, "group_id").value_or("");
  input.googlePlaceId = bodyText(body, "google_place_id").value_or("");
  const places::Created added = orFail(places::addPlace(db_, req.identity, std::move(input)));
  return http::Response::json(added.created ? 201 : 200, model::toJson(added.place));
}

http::Response PlaceHandler::get(http::Request& req) {
  return http::Response::json(model::toJson(orFail(places::getPlace(db_, req.identity, req.param("id")))));
}

http::Response PlaceHandler::update(http::Request& req) {
  const places::PlaceFields fields = readPlaceFields(req.jsonObject());
  orFail(places::updatePlace(db_, req.identity, req.param("id"), fields));
  return message("updated");
}

http::Response PlaceHandler::remove(http::Request& req) {
  const places::Deletion done = orFail(places::deletePlace(db_, req.identity, req.param("id")));
  if (!done.blockedBy) return message("deleted");
  const places::References& refs = *done.blockedBy;
  object out;
  out["access_point_count"] = refs.accessPoints;
  out["code"] = "HAS_REFERENCES";
  out["error"] = places::referencesMessage(refs);
  out["photo_count"] = refs.photos;
  out["trip_count"] = refs.trips;
  return http::Response::json(409, out);
}

http::Response PlaceHandler::archive(http::Request& req) {
  orFail(places::setPlaceStatus(db_, req.identity, req.param("id"), "archived"));
  return message("archived");
}

http::Response PlaceHandler::unarchive(http::Request& req) {
  orFail(places::setPlaceStatus(db_, req.identity, req.param("id"), "active"));
  return message("unarchived");
}

http::Response PlaceHandler::getNearby(http::Request& req) {
  places::Nearby at;
  at.lng = queryDouble(req, "lng", 0);
  at.lat = queryDouble(req, "lat", 0);
  at.radiusKm = queryDouble(req, "radius", places::kNearbyDefaultKm);
  at.groupId = groupFilter(req);
  return jsonListAnswer(orFail(places::nearbyPlaces(db_, req.identity, at)));
}

http::Response PlaceHandler::getInBounds(http::Request& req) {
  places::Bounds box;
  box.swLng = queryDouble(req, "sw_lng", 0);
  box.swLat = queryDouble(req, "sw_lat", 0);
  box.neLng = queryDouble(req, "ne_lng", 0);
  box.neLat = queryDouble(req, "ne_lat", 0);
  box.groupId = groupFilter(req);
  return jsonListAnswer(orFail(places::placesInBounds(db_, req.identity, box)));
}

}  // namespace wl::handler
