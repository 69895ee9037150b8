// The read-only, day-by-day view of a trip: planned stops (alternatives left out), the trip's
// photos filed under their place or their day, and the route through the stops.
//
// The answer is written as JSON text while the rows are walked, never as a tree of values: a
// long trip's timeline is the largest answer a viewer asks for often.
#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "auth/access.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "handler/trip.hpp"
#include "trips/trip_dates.hpp"
#include "trips/trips.hpp"
#include "http/http_error.hpp"
#include "model/trip_days.hpp"

namespace wl::handler {

using trips::tripDayOf;
using trips::loadTrip;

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

// Bytes per stop and per photo in the answer, near enough to size the buffer once.
constexpr std::size_t kStopBytes = 240;
constexpr std::size_t kPhotoBytes = 200;

std::vector<StopRow> readStops(model::Conn c, const std::string& tripId) {
  std::vector<StopRow> rows;
  model::queryRows(
      c,
      "SELECT p.id, p.name, p.category, p.lng, p.lat, c.day_number, s.\"order\", "
      "s.personal_notes, " + c.db.ts("s.visited_at") +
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

std::vector<PhotoRow> readPhotos(model::Conn c, const std::string& tripId) {
  std::vector<PhotoRow> rows;
  model::queryRows(c,
                   "SELECT id, place_id, thumbnail_key, " + c.db.ts("taken_at") +
                       " FROM photos WHERE trip_id = ? ORDER BY taken_at",
                   {tripId}, [&](const soci::row& r) {
                     rows.push_back({model::getText(r, 0), model::getOptText(r, 1),
                                     model::getText(r, 2), model::getTime(r, 3)});
                   });
  return rows;
}

void appendTimeOrNull(std::string& out, const std::optional<Time>& t) {
  if (t) appendJsonString(out, formatRFC3339(*t));
  else out += "null";
}

// The elements of a list (comma-separated, without brackets) as "[…]", or null when empty.
void appendListOrNull(std::string& out, const std::string* items) {
  if (!items || items->empty()) {
    out += "null";
    return;
  }
  out += '[';
  out += *items;
  out += ']';
}

void appendItem(std::string& list, std::string_view item) {
  if (!list.empty()) list += ',';
  list += item;
}

}  // namespace

http::Response TripHandler::timeline(http::Request& req) {
  const std::string id = req.param("id");
  db::Session s(db_);
  auth::RequireTripAccess(s, req.identity, id, false);
  auto trip = loadTrip(s, id);
  if (!trip) throw http::HttpError(404, "trip not found");

  std::vector<StopRow> stops;
  std::vector<PhotoRow> photos;
  try {
    stops = readStops(s, id);
    photos = readPhotos(s, id);
  } catch (...) {
    http::failWith(500, "failed to load timeline");
  }

  std::unordered_set<std::string_view> placeIds;
  for (const auto& st : stops) placeIds.insert(st.placeId);

  // Each photo's entry is written once, then filed under its place or its day. The place keys
  // view the photo rows (never reordered); placeIds views the stops, sorted below.
  std::unordered_map<std::string_view, std::string> placePhotos;
  std::map<long long, std::string> dayPhotos;
  const std::optional<long long> lastDay =
      trip->start_date && trip->end_date
          ? std::optional<long long>(tripDayOf(*trip->start_date, *trip->end_date))
          : std::nullopt;
  std::string entry;
  for (const auto& p : photos) {
    std::string* list = nullptr;
    if (p.placeId && placeIds.count(*p.placeId)) {
      list = &placePhotos[std::string_view(*p.placeId)];
    } else if (trip->start_date && p.takenAt) {
      const long long day = tripDayOf(*trip->start_date, *p.takenAt);
      if (day >= 1 && (!lastDay || day <= *lastDay)) list = &dayPhotos[day];
    }
    if (!list) continue;
    entry = "{\"id\":";
    appendJsonString(entry, p.id);
    entry += ",\"taken_at\":";
    appendTimeOrNull(entry, p.takenAt);
    entry += ",\"thumbnail_url\":";
    appendJsonString(entry, p.thumbnailKey.empty() ? std::string() : signedPhotoURL(p.id, "thumb"));
    entry += '}';
    appendItem(*list, entry);
  }

  std::string out;
  out.reserve(1024 + stops.size() * kStopBytes + photos.size() * kPhotoBytes);
  out += "{\"days\":[";

  // The route follows the stops as read; the days list them grouped by day, in read order
  // within a day (the shortlist's missing day sorts first on one database, last on the other).
  std::string route;
  if (stops.size() >= 2) {
    route.reserve(stops.size() * 48 + 48);
    route += "{\"coordinates\":[";
    for (std::size_t i = 0; i < stops.size(); ++i) {
      route += i ? ",[" : "[";
      appendJsonNumber(route, stops[i].lng);
      route += ',';
      appendJsonNumber(route, stops[i].lat);
      route += ']';
    }
    route += "],\"type\":\"LineString\"}";
  }
  placeIds.clear();
  std::stable_sort(stops.begin(), stops.end(),
                   [](const StopRow& a, const StopRow& b) { return a.day < b.day; });

  auto stop = stops.begin();
  auto dayPhoto = dayPhotos.begin();
  bool firstDay = true;
  while (stop != stops.end() || dayPhoto != dayPhotos.end()) {
    long long d = stop != stops.end() ? stop->day : dayPhoto->first;
    if (dayPhoto != dayPhotos.end()) d = std::min(d, dayPhoto->first);
    if (!firstDay) out += ',';
    firstDay = false;
    out += '{';
    if (trip->start_date) {
      out += "\"date\":";
      appendJsonString(out, formatDate(model::midnightUTC(*trip->start_date) +
                                       std::chrono::hours(24 * (d - 1))));
      out += ',';
    }
    out += "\"day_number\":";
    appendJsonNumber(out, d);
    out += ",\"photos\":";
    const bool photosToday = dayPhoto != dayPhotos.end() && dayPhoto->first == d;
    appendListOrNull(out, photosToday ? &dayPhoto->second : nullptr);
    if (photosToday) ++dayPhoto;
    out += ",\"places\":";
    if (stop == stops.end() || stop->day != d) out += "null";
    else {
      out += '[';
      for (bool first = true; stop != stops.end() && stop->day == d; ++stop, first = false) {
        if (!first) out += ',';
        out += "{\"order\":";
        appendJsonNumber(out, stop->order);
        out += ",\"personal_notes\":";
        appendJsonString(out, stop->notes);
        out += ",\"photos\":";
        auto ph = placePhotos.find(stop->placeId);
        appendListOrNull(out, ph == placePhotos.end() ? nullptr : &ph->second);
        out += ",\"place\":{\"category\":";
        appendJsonString(out, stop->category);
        out += ",\"id\":";
        appendJsonString(out, stop->placeId);
        out += ",\"lat\":";
        appendJsonNumber(out, stop->lat);
        out += ",\"lng\":";
        appendJsonNumber(out, stop->lng);
        out += ",\"name\":";
        appendJsonString(out, stop->name);
        out += "},\"visited_at\":";
        appendTimeOrNull(out, stop->visitedAt);
        out += '}';
      }
      out += ']';
    }
    out += '}';
  }

  out += "],\"route\":";
  out += route.empty() ? std::string_view("null") : std::string_view(route);
  out += ",\"trip\":";
  appendJson(out, model::toJson(*trip));
  out += '}';
  return http::Response::bytes(200, "application/json", std::move(out));
}

}  // namespace wl::handler
