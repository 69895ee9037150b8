#include "handler/place.hpp"

#include <soci/soci.h>

#include <algorithm>
#include <cctype>
#include <boost/json.hpp>
#include <limits>
#include <unordered_map>

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "db/indexes.hpp"
#include "geo/geo.hpp"
#include "handler/coordinates.hpp"
#include "handler/page_answer.hpp"
#include "http/body_fields.hpp"
#include "places/place_scope.hpp"
#include "http/query_params.hpp"
#include "core/text.hpp"
#include "http/http_error.hpp"
#include "model/categories.hpp"
#include "model/photo.hpp"
#include "model/place.hpp"

namespace wl::handler {

using places::placeScopeSQL;
using places::placeVisibleByID;
using places::findVisiblePlace;
using http::bodyText;
using http::bodyNumber;
using http::bodyObject;
using http::checkLength;
using http::queryInt;
using http::queryLimit;
using http::queryDouble;

namespace {

using boost::json::array;
using boost::json::object;

constexpr const char* kLiveActive = "deleted_at IS NULL AND (status = 'active' OR status IS NULL)";
constexpr std::size_t kNearbyMax = 50;
// Nearby's radius in kilometres: the default, and the most one request may search (a larger
// box would make one request read a whole region's places).
constexpr double kNearbyDefaultKm = 5;
constexpr double kNearbyMaxKm = 50;
constexpr int kBoundsMax = 500;
constexpr long long kMaxPageSize = 500;

http::HttpError placeNotFound() { return http::HttpError(404, "place not found"); }

std::string normalizedCategory(const std::string& raw) {
  std::string c = trimSpace(raw);
  return model::isPlaceCategory(c) ? c : std::string();
}

// The editable place fields of a create or update body, type-checked, the position on the globe.
struct PlaceFields {
  std::optional<std::string> name, category, country, city, address, notes, googleMapsUrl;
  std::optional<double> lat, lng;
  std::optional<model::JSON> metadata;
};

PlaceFields readPlaceFields(const object& body) {
  PlaceFields f;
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

void checkPlaceLengths(const PlaceFields& f) {
  checkLength("name", f.name);
  checkLength("category", f.category);
  checkLength("country", f.country);
  checkLength("city", f.city);
  checkLength("address", f.address);
  checkLength("notes", f.notes);
  checkLength("google_maps_url", f.googleMapsUrl);
}

// The kNearbyMax places matching `scope` nearest to (lat, lng) within `radiusMeters`, nearest
// first (equal distances by id). Only coordinates are read for the places in the box, and
// whole rows for the few that are kept.
//
// In a dense library the box of the whole radius holds thousands of places, so boxes grow
// from a small one: once kNearbyMax places lie within a smaller radius, no place outside it
// can be nearer, and the box of that radius (with a margin for the box's approximation)
// holds them all. The last try is the box of the whole radius.
std::vector<model::PlaceWithDistance> nearestPlaces(model::Conn c, const model::Query& scope, double lat,
                                                    double lng, double radiusMeters) {
  struct Hit {
    std::string id;
    double distance;
  };
  std::vector<Hit> near;
  for (double r = std::min(radiusMeters, 250.0);; r = std::min(r * 4, radiusMeters)) {
    const bool whole = r >= radiusMeters;
    const geo::Box box = geo::BBox(lat, lng, whole ? radiusMeters : r * 1.1);
    model::Params params{box.minLat, box.maxLat, box.minLng, box.maxLng};
    params.insert(params.end(), scope.params.begin(), scope.params.end());
    near.clear();
    model::queryRows(c,
                     "SELECT id, lat, lng FROM places WHERE lat BETWEEN ? AND ? AND lng BETWEEN ? "
                     "AND ? AND deleted_at IS NULL AND (" + scope.where + ")",
                     params, [&](const soci::row& r2) {
                       const double d = geo::HaversineMeters(lat, lng, model::getReal(r2, 1),
                                                             model::getReal(r2, 2));
                       if (d <= r) near.push_back({model::getText(r2, 0), d});
                     });
    if (whole || near.size() >= kNearbyMax) break;
  }
  std::sort(near.begin(), near.end(), [](const Hit& a, const Hit& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.id < b.id;
  });
  if (near.size() > kNearbyMax) near.resize(kNearbyMax);
  if (near.empty()) return {};

  std::vector<std::string> ids;
  ids.reserve(near.size());
  for (const auto& h : near) ids.push_back(h.id);
  model::Query rows;
  rows.where = "id IN (" + model::inList(ids, rows.params) + ")";
  std::unordered_map<std::string, model::Place> byId;
  for (auto& p : model::select<model::Place>(c, rows)) byId.emplace(p.id, std::move(p));
  std::vector<model::PlaceWithDistance> hits;
  hits.reserve(near.size());
  for (auto& h : near) {
    // A place deleted between the two reads is simply left out.
    if (auto it = byId.find(h.id); it != byId.end()) hits.push_back({std::move(it->second), h.distance});
  }
  return hits;
}

// An optional group_id filter: nullopt when absent; "" when it cannot name any group.
std::optional<std::string> groupFilter(const http::Request& req) {
  std::string g = req.queryOr("group_id");
  if (g.empty()) return std::nullopt;
  return crypto::isUuid(g) ? g : std::string();
}

}  // namespace

http::Response PlaceHandler::list(http::Request& req) {
  long long page = queryInt(req, "page", 1);
  const long long limit = queryLimit(req, 20, kMaxPageSize);
  // An out-of-range page reads the first one (PostgreSQL rejects a negative OFFSET).
  if (page < 1) page = 1;

  const auto scope = placeScopeSQL(req.identity.userId);
  model::Query q{std::string(kLiveActive) + " AND " + scope.sql, scope.params};
  if (auto cats = splitCategories(req.queryOr("category")); !cats.empty()) {
    q.where += " AND category IN (" + model::inList(cats, q.params) + ")";
  }
  if (auto v = req.queryOr("country"); !v.empty()) {
    q.where += " AND country = ?";
    q.params.emplace_back(v);
  }
  if (auto v = req.queryOr("city"); !v.empty()) {
    q.where += " AND city = ?";
    q.params.emplace_back(v);
  }
  const auto group = groupFilter(req);
  if (group) {
    q.where += " AND group_id = ?";
    q.params.emplace_back(*group);
  }
  if (auto text = trimSpace(req.queryOr("q")); !text.empty()) {
    std::string lowered = text;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The database lowers the pattern too, so letters fold the same way on both sides.
    const std::string pattern = "%" + escapeLike(lowered) + "%";
    q.where +=
        " AND (LOWER(name) LIKE LOWER(CAST(? AS TEXT)) ESCAPE '\\' OR LOWER(COALESCE(address, '')) LIKE LOWER(CAST(? AS TEXT)) ESCAPE '\\'"
        " OR LOWER(COALESCE(city, '')) LIKE LOWER(CAST(? AS TEXT)) ESCAPE '\\' OR LOWER(COALESCE(notes, '')) LIKE LOWER(CAST(? AS TEXT)) ESCAPE '\\')";
    for (int i = 0; i < 4; ++i) q.params.emplace_back(pattern);
    if (auto narrow = db::placeTextCandidates(db_, lowered)) {
      q.where += " AND " + narrow->sql;
      q.params.emplace_back(narrow->param);
    }
  }

  long long total = 0;
  std::vector<model::Place> places;
  // A group filter that cannot name a group matches nothing.
  if (!group || !group->empty()) {
    try {
      db::Session s(db_);
      total = model::count<model::Place>(s, q);
      q.tail = "ORDER BY created_at DESC LIMIT ? OFFSET ?";
      q.params.emplace_back(limit);
      q.params.emplace_back(model::pageOffset(page, limit));
      places = model::select<model::Place>(s, q);
    } catch (...) {
      http::failWith(500, "failed to list places");
    }
  }
  return pageAnswer(limit, page, total, [&](std::string& out) {
    out.reserve(places.size() * kRowBytes + 64);
    model::appendJson(out, places);
  });
}

http::Response PlaceHandler::filters(http::Request& req) {
  const auto scope = placeScopeSQL(req.identity.userId);
  std::string sql = std::string("SELECT country, city, COUNT(*) FROM places WHERE ") + kLiveActive +
                    " AND country != '' AND " + scope.sql;
  model::Params params = scope.params;
  const auto group = groupFilter(req);
  if (group) {
    sql += " AND group_id = ?";
    params.emplace_back(*group);
  }
  sql += " GROUP BY country, city ORDER BY country, COUNT(*) DESC, city";

  array data;
  if (!group || !group->empty()) {
    try {
      db::Session s(db_);
      model::queryRows(s, sql, params, [&](const soci::row& r) {
        object row;
        row["country"] = model::getText(r, 0);
        row["city"] = model::getText(r, 1);
        row["count"] = model::getInt(r, 2);
        data.push_back(std::move(row));
      });
    } catch (...) {
      http::failWith(500, "failed to list place filters");
    }
  }
  object out;
  out["data"] = std::move(data);
  return http::Response::json(out);
}

http::Response PlaceHandler::create(http::Request& req) {
  const object body = req.jsonObject();
  const PlaceFields f = readPlaceFields(body);
  const std::string groupId = bodyText(body, "group_id").value_or("");
  const std::string googlePlaceId = trimSpace(bodyText(body, "google_place_id").value_or(""));

  if (f.name.value_or("").empty()) throw http::HttpError(400, "name is required");
  if (groupId.empty()) throw http::HttpError(400, "group_id is required");
  checkPlaceLengths(f);
  checkLength("google_place_id", googlePlaceId);
  auth::RequireGroupMember(db_, req.identity, groupId);

  model::Place place;
  int status = 201;
  try {
    db::Tx tx(db_);
    std::optional<model::Place> existing;
    if (!googlePlaceId.empty()) {
      existing = model::selectOne<model::Place>(
          tx, model::Query{"group_id = ? AND google_place_id = ?", model::Params{groupId, googlePlaceId}});
    }
    if (existing) {
      // A known Google place comes back as it is stored; an archived one is reactivated.
      place = std::move(*existing);
      status = 200;
      if (place.status != "active") {
        model::update<model::Place>(tx, place.id, {{"status", "active"}});
        place = *model::findByID<model::Place>(tx, place.id);
      }
    } else {
      place.name = *f.name;
      place.lat = f.lat.value_or(0);
      place.lng = f.lng.value_or(0);
      place.category = normalizedCategory(f.category.value_or(""));
      place.country = f.country.value_or("");
      place.city = f.city.value_or("");
      place.address = f.address.value_or("");
      place.notes = f.notes.value_or("");
      place.metadata = f.metadata.value_or(model::JSON{});
      place.google_maps_url = f.googleMapsUrl.value_or("");
      place.group_id = groupId;
      if (!googlePlaceId.empty()) place.google_place_id = googlePlaceId;
      place.source = googlePlaceId.empty() ? "manual" : "google";
      place.status = "active";
      model::insert(tx, place);
    }
    tx.commit();
  } catch (...) {
    http::failWith(500, "failed to create place");
  }
  return http::Response::json(status, model::toJson(place));
}

http::Response PlaceHandler::get(http::Request& req) {
  db::Session s(db_);
  auto place = findVisiblePlace(s, req.identity.userId, req.param("id"));
  if (!place) throw placeNotFound();
  return http::Response::json(model::toJson(*place));
}

http::Response PlaceHandler::update(http::Request& req) {
  const object body = req.jsonObject();
  const PlaceFields f = readPlaceFields(body);
  checkPlaceLengths(f);

  const std::string id = req.param("id");
  {
    db::Session s(db_);
    if (!placeVisibleByID(s, req.identity.userId, id)) throw placeNotFound();
  }

  model::Changes changes;
  if (f.name) changes.emplace_back("name", *f.name);
  if (f.lng) changes.emplace_back("lng", *f.lng);
  if (f.lat) changes.emplace_back("lat", *f.lat);
  // A category outside the vocabulary clears it.
  if (f.category) changes.emplace_back("category", normalizedCategory(*f.category));
  if (f.country) changes.emplace_back("country", *f.country);
  if (f.city) changes.emplace_back("city", *f.city);
  if (f.address) changes.emplace_back("address", *f.address);
  if (f.notes) changes.emplace_back("notes", *f.notes);
  if (f.metadata) changes.emplace_back("metadata", *f.metadata);
  if (f.googleMapsUrl) changes.emplace_back("google_maps_url", *f.googleMapsUrl);

  if (!changes.empty()) {
    long long n = 0;
    try {
      db::Session s(db_);
      n = model::update<model::Place>(s, id, changes);
    } catch (...) {
      http::failWith(500, "failed to update place");
    }
    if (n == 0) throw placeNotFound();
  }
  return http::Response::json(object{{"message", "updated"}});
}

http::Response PlaceHandler::remove(http::Request& req) {
  const std::string id = req.param("id");
  {
    db::Session s(db_);
    if (!placeVisibleByID(s, req.identity.userId, id)) throw placeNotFound();
  }

  // The reference check, the photo detach and the soft delete see one consistent state.
  std::optional<db::Tx> tx;
  long long refCount = 0, stopCount = 0, accessCount = 0, photoCount = 0;
  try {
    tx.emplace(db_);
    model::queryRows(
        *tx,
        "SELECT COUNT(*),"
        " COALESCE(SUM(CASE WHEN s.place_id = ? THEN 1 ELSE 0 END), 0),"
        " COALESCE(SUM(CASE WHEN s.arrival_place_id = ? OR s.departure_place_id = ? THEN 1 ELSE 0 END), 0)"
        " FROM trip_stops s JOIN trips t ON t.id = s.trip_id"
        " WHERE t.deleted_at IS NULL"
        " AND (s.place_id = ? OR s.arrival_place_id = ? OR s.departure_place_id = ?)",
        {id, id, id, id, id, id}, [&](const soci::row& r) {
          refCount = model::getInt(r, 0);
          stopCount = model::getInt(r, 1);
          accessCount = model::getInt(r, 2);
        });
    model::queryRows(*tx, "SELECT COUNT(*) FROM photos WHERE place_id = ?", {id},
                     [&](const soci::row& r) { photoCount = model::getInt(r, 0); });
  } catch (...) {
    http::failWith(500, "failed to check place references");
  }

  if (refCount > 0) {
    const char* message = accessCount == 0 ? "place is used as a trip stop"
                          : stopCount != 0
                              ? "place is used as a trip stop and as an arrival or departure point"
                              : "place is used as an arrival or departure point";
    object out;
    out["access_point_count"] = accessCount;
    out["code"] = "HAS_REFERENCES";
    out["error"] = message;
    out["photo_count"] = photoCount;
    out["trip_count"] = refCount;
    return http::Response::json(409, out);
  }

  long long deleted = 0;
  try {
    if (photoCount > 0) model::detachPhotos(*tx, model::PhotoLink::Place, "= ?", {id});
    deleted = model::deleteByID<model::Place>(*tx, id);
    if (deleted > 0) tx->commit();
  } catch (...) {
    http::failWith(500, "failed to delete place");
  }
  if (deleted == 0) throw placeNotFound();
  return http::Response::json(object{{"message", "deleted"}});
}

http::Response PlaceHandler::setStatus(http::Request& req, const char* status, const char* message) {
  const std::string id = req.param("id");
  db::Session s(db_);
  if (!placeVisibleByID(s, req.identity.userId, id)) throw placeNotFound();
  long long n = 0;
  try {
    n = model::exec(s, "UPDATE places SET status = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
                    {status, db_.clock().now(), id});
  } catch (...) {
    http::failWith(500, "failed to update place");
  }
  if (n == 0) throw placeNotFound();
  return http::Response::json(object{{"message", message}});
}

http::Response PlaceHandler::archive(http::Request& req) { return setStatus(req, "archived", "archived"); }

http::Response PlaceHandler::unarchive(http::Request& req) {
  return setStatus(req, "active", "unarchived");
}

http::Response PlaceHandler::getNearby(http::Request& req) {
  const double lng = queryDouble(req, "lng", 0);
  const double lat = queryDouble(req, "lat", 0);
  if (lng == 0 || lat == 0) throw http::HttpError(400, "lng and lat are required");
  const double radiusMeters = std::min(queryDouble(req, "radius", kNearbyDefaultKm), kNearbyMaxKm) * 1000;

  // The caller's scope; nearestPlaces adds the box, and tests the exact distance in memory.
  const auto scope = placeScopeSQL(req.identity.userId);
  model::Query q{"NOT (lat = 0 AND lng = 0) AND " + std::string(kLiveActive) + " AND " + scope.sql,
                 scope.params};
  const auto group = groupFilter(req);
  if (group) {
    q.where += " AND group_id = ?";
    q.params.emplace_back(*group);
  }

  std::vector<model::PlaceWithDistance> hits;
  if (!group || !group->empty()) {
    try {
      db::Session s(db_);
      hits = nearestPlaces(s, q, lat, lng, radiusMeters);
    } catch (...) {
      http::failWith(500, "failed to find nearby places");
    }
  }

  return jsonListAnswer(hits);
}

http::Response PlaceHandler::getInBounds(http::Request& req) {
  const double swLng = queryDouble(req, "sw_lng", 0);
  const double swLat = queryDouble(req, "sw_lat", 0);
  const double neLng = queryDouble(req, "ne_lng", 0);
  const double neLat = queryDouble(req, "ne_lat", 0);

  // The scope is applied before the limit, so places of other groups never take rows away
  // from the caller's own.
  const auto scope = placeScopeSQL(req.identity.userId);
  model::Query q{"lat BETWEEN ? AND ? AND lng BETWEEN ? AND ? AND " + std::string(kLiveActive) +
                          " AND " + scope.sql, model::Params{swLat, neLat, swLng, neLng}};
  q.params.insert(q.params.end(), scope.params.begin(), scope.params.end());
  const auto group = groupFilter(req);
  if (group) {
    q.where += " AND group_id = ?";
    q.params.emplace_back(*group);
  }
  q.tail = "LIMIT " + std::to_string(kBoundsMax);

  std::vector<model::Place> places;
  if (!group || !group->empty()) {
    try {
      db::Session s(db_);
      places = model::select<model::Place>(s, q);
    } catch (...) {
      http::failWith(500, "failed to find places in bounds");
    }
  }
  return jsonListAnswer(places);
}

}  // namespace wl::handler
