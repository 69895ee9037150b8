// The read-only, day-by-day view of a trip: planned stops (alternatives left out), the trip's
// photos filed under their place or their day, and the route through the stops.
#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <set>

#include "auth/access.hpp"
#include "core/log.hpp"
#include "handler/trip.hpp"
#include "trips/trip_dates.hpp"
#include "trips/trips.hpp"
#include "http/http_error.hpp"
#include "model/trip_days.hpp"

namespace wl::handler {

using trips::tripDayOf;
using trips::loadTrip;

namespace json = boost::json;

namespace {

struct StopRow {
  std::string placeId;
  std::string name;
  std::string category;
  double lng = 0;
  double lat = 0;
  long long day = 0;
  long long order = 0;
  std::string notes;
  std::optional<Time> visitedAt;
};

struct PhotoRow {
  std::string id;
  std::optional<std::string> placeId;
  std::string thumbnailKey;
  std::optional<Time> takenAt;
};

json::value timeOrNull(const std::optional<Time>& t) {
  return t ? json::value(formatRFC3339(*t)) : json::value(nullptr);
}

json::value listOrNull(const json::array* a) {
  return a && !a->empty() ? json::value(*a) : json::value(nullptr);
}

std::vector<StopRow> readStops(db::Database& db, const std::string& tripId) {
  std::vector<StopRow> rows;
  db::Session s(db);
  model::queryRows(
      s,
      "SELECT p.id, p.name, p.category, p.lng, p.lat, c.day_number, s.\"order\", "
      "s.personal_notes, " + db.ts("s.visited_at") +
          " FROM trip_stops s JOIN trip_containers c ON c.id = s.container_id "
          "JOIN places p ON p.id = s.place_id "
          "WHERE s.trip_id = ? AND s.is_alternative = ? "
          "ORDER BY c.day_number, c.\"order\", s.\"order\"",
      {tripId, false}, [&](const soci::row& r) {
        rows.push_back({model::getText(r, 0), model::getText(r, 1), model::getText(r, 2),
                        model::getReal(r, 3), model::getReal(r, 4),
                        model::getOptInt(r, 5).value_or(0), model::getInt(r, 6),
                        model::getText(r, 7), model::getTime(r, 8)});
      });
  return rows;
}

std::vector<PhotoRow> readPhotos(db::Database& db, const std::string& tripId) {
  std::vector<PhotoRow> rows;
  db::Session s(db);
  model::queryRows(s,
                   "SELECT id, place_id, thumbnail_key, " + db.ts("taken_at") +
                       " FROM photos WHERE trip_id = ? ORDER BY taken_at",
                   {tripId}, [&](const soci::row& r) {
                     rows.push_back({model::getText(r, 0), model::getOptText(r, 1),
                                     model::getText(r, 2), model::getTime(r, 3)});
                   });
  return rows;
}

}  // namespace

http::Response TripHandler::timeline(http::Request& req) {
  const std::string id = req.param("id");
  auth::RequireTripAccess(db_, req.identity, id, false);
  auto trip = loadTrip(db_, id);
  if (!trip) throw http::HttpError(404, "trip not found");

  std::vector<StopRow> stops;
  std::vector<PhotoRow> photos;
  try {
    stops = readStops(db_, id);
    photos = readPhotos(db_, id);
  } catch (...) {
    http::failWith(500, "failed to load timeline");
  }

  std::set<std::string> placeIds;
  for (const auto& s : stops) placeIds.insert(s.placeId);

  std::map<std::string, json::array> placePhotos;
  std::map<long long, json::array> dayPhotos;
  const std::optional<long long> lastDay =
      trip->start_date && trip->end_date
          ? std::optional<long long>(tripDayOf(*trip->start_date, *trip->end_date))
          : std::nullopt;
  for (const auto& p : photos) {
    json::object entry;
    entry["id"] = p.id;
    entry["taken_at"] = timeOrNull(p.takenAt);
    entry["thumbnail_url"] = p.thumbnailKey.empty() ? std::string() : signedPhotoURL(p.id, "thumb");
    if (p.placeId && placeIds.count(*p.placeId)) {
      placePhotos[*p.placeId].push_back(std::move(entry));
    } else if (trip->start_date && p.takenAt) {
      const long long day = tripDayOf(*trip->start_date, *p.takenAt);
      if (day >= 1 && (!lastDay || day <= *lastDay)) dayPhotos[day].push_back(std::move(entry));
    }
  }

  std::map<long long, json::array> dayPlaces;
  json::array coordinates;
  for (const auto& s : stops) {
    json::object place;
    place["category"] = s.category;
    place["id"] = s.placeId;
    place["lat"] = s.lat;
    place["lng"] = s.lng;
    place["name"] = s.name;
    json::object entry;
    entry["order"] = s.order;
    entry["personal_notes"] = s.notes;
    auto it = placePhotos.find(s.placeId);
    entry["photos"] = listOrNull(it == placePhotos.end() ? nullptr : &it->second);
    entry["place"] = std::move(place);
    entry["visited_at"] = timeOrNull(s.visitedAt);
    dayPlaces[s.day].push_back(std::move(entry));
    coordinates.push_back(json::array{s.lng, s.lat});
  }

  std::set<long long> dayNumbers;
  for (const auto& [d, _] : dayPlaces) dayNumbers.insert(d);
  for (const auto& [d, _] : dayPhotos) dayNumbers.insert(d);
  json::array days;
  for (long long d : dayNumbers) {
    json::object day;
    if (trip->start_date) {
      day["date"] = formatDate(model::midnightUTC(*trip->start_date) + std::chrono::hours(24 * (d - 1)));
    }
    day["day_number"] = d;
    auto ph = dayPhotos.find(d);
    day["photos"] = listOrNull(ph == dayPhotos.end() ? nullptr : &ph->second);
    auto pl = dayPlaces.find(d);
    day["places"] = listOrNull(pl == dayPlaces.end() ? nullptr : &pl->second);
    days.push_back(std::move(day));
  }

  json::object out;
  out["days"] = std::move(days);
  if (stops.size() >= 2) {
    json::object route;
    route["coordinates"] = std::move(coordinates);
    route["type"] = "LineString";
    out["route"] = std::move(route);
  } else {
    out["route"] = nullptr;
  }
  out["trip"] = model::toJson(*trip);
  return http::Response::json(out);
}

}  // namespace wl::handler
