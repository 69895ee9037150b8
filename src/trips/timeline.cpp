#include "trips/timeline.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/direct_query.hpp"
#include "model/trip_days.hpp"
#include "trips/trip_access.hpp"
#include "trips/trip_dates.hpp"
#include "trips/trips.hpp"

namespace wl::trips {

namespace {

// Unordered: readRows puts the rows in reading order, which a database sort would reach only by
// copying every row once more.
std::string stopsSql(const db::Database& db) {
  return "SELECT p.id, p.name, p.category, p.lng, p.lat, c.day_number, s.\"order\", "
         "s.personal_notes, " + db.ts("s.visited_at") + ", c.\"order\""
         " FROM trip_stops s JOIN trip_containers c ON c.id = s.container_id "
         "JOIN places p ON p.id = s.place_id "
         "WHERE s.trip_id = ? AND s.is_alternative = ?";
}

std::string photosSql(const db::Database& db) {
  return "SELECT id, place_id, thumbnail_key, " + db.ts("taken_at") +
         " FROM photos WHERE trip_id = ? ORDER BY taken_at";
}

struct Rows {
  std::vector<TimelineStop> stops;
  std::vector<TimelinePhoto> photos;
  std::vector<std::optional<std::string>> photoPlaces;  // beside photos
};

std::optional<Time> timeOf(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return parseTimestamp(text);
}

// The stops in reading order: container day, container order, stop order, with the
// shortlist's missing day first on SQLite and last on PostgreSQL, where each database sorts a
// NULL (as an ORDER BY on the day would); the days are regrouped in assemble.
Rows readRows(model::Conn c, const std::string& tripId) {
  Rows rows;
  struct Key {
    bool dayLast;  // a missing day on PostgreSQL, a present one on SQLite
    long long day, containerOrder, order;
    bool operator<(const Key& o) const {
      return std::tie(dayLast, day, containerOrder, order) < std::tie(o.dayLast, o.day, o.containerOrder, o.order);
    }
  };
  std::vector<Key> keys;
  const bool postgres = c.db.isPostgres();
  db::directQuery(c.db, c.sql, stopsSql(c.db), {tripId, false}, [&](const db::DirectRow& r) {
    rows.stops.push_back({std::string(r.text(0)), std::string(r.text(1)), std::string(r.text(2)), r.real(3),
                          r.real(4), r.integer(5), r.integer(6), std::string(r.text(7)), timeOf(r.text(8)),
                          {}});
    keys.push_back({r.null(5) == postgres, r.integer(5), r.integer(9), r.integer(6)});
  });
  if (!std::is_sorted(keys.begin(), keys.end())) {
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<TimelineStop> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(rows.stops[i]));
    rows.stops = std::move(sorted);
  }
  db::directQuery(c.db, c.sql, photosSql(c.db), {tripId}, [&](const db::DirectRow& r) {
    rows.photos.push_back({std::string(r.text(0)), timeOf(r.text(3)), !r.text(2).empty()});
    rows.photoPlaces.push_back(r.null(1) ? std::nullopt : std::optional<std::string>(r.text(1)));
  });
  return rows;
}

// Files each photo under its place when a stop visits it, else under the trip day it was taken
// on (within the trip's dates), else nowhere; then groups the stops by day.
Timeline assemble(model::Trip trip, Rows rows) {
  Timeline t;
  t.trip = std::move(trip);
  t.photos = std::move(rows.photos);
  t.stops = std::move(rows.stops);
  std::unordered_set<std::string_view> placeIds;
  for (const auto& st : t.stops) placeIds.insert(st.placeId);

  std::unordered_map<std::string_view, std::vector<std::size_t>> placePhotos;
  std::map<long long, std::vector<std::size_t>> dayPhotos;
  const auto& start = t.trip.start_date;
  // Without an end date, every day from the first is the trip's.
  const long long lastDay =
      start && t.trip.end_date ? tripDayOf(*start, *t.trip.end_date) : std::numeric_limits<long long>::max();
  for (std::size_t i = 0; i < t.photos.size(); ++i) {
    const auto& place = rows.photoPlaces[i];
    if (place && placeIds.count(*place)) {
      placePhotos[std::string_view(*place)].push_back(i);
    } else if (start && t.photos[i].takenAt) {
      const long long day = tripDayOf(*start, *t.photos[i].takenAt);
      if (day >= 1 && day <= lastDay) dayPhotos[day].push_back(i);
    }
  }
  for (auto& st : t.stops) {
    if (auto it = placePhotos.find(st.placeId); it != placePhotos.end()) st.photos = it->second;
  }
  placeIds.clear();
  placePhotos.clear();

  if (t.stops.size() >= 2) {
    t.route.reserve(t.stops.size());
    for (const auto& st : t.stops) t.route.emplace_back(st.lng, st.lat);
  }
  std::stable_sort(t.stops.begin(), t.stops.end(),
                   [](const TimelineStop& a, const TimelineStop& b) { return a.day < b.day; });

  std::size_t stop = 0;
  auto dayPhoto = dayPhotos.begin();
  while (stop < t.stops.size() || dayPhoto != dayPhotos.end()) {
    long long d = stop < t.stops.size() ? t.stops[stop].day : dayPhoto->first;
    if (dayPhoto != dayPhotos.end()) d = std::min(d, dayPhoto->first);
    TimelineDay day;
    day.number = d;
    if (start) day.date = model::midnightUTC(*start) + std::chrono::hours(24 * (d - 1));
    if (dayPhoto != dayPhotos.end() && dayPhoto->first == d) day.photos = std::move((dayPhoto++)->second);
    day.firstStop = stop;
    while (stop < t.stops.size() && t.stops[stop].day == d) ++stop;
    day.endStop = stop;
    t.days.push_back(std::move(day));
  }
  return t;
}

}  // namespace

Result<Timeline> readTimeline(db::Database& db, const Caller& caller, std::string_view tripIdView) {
  const std::string tripId(tripIdView);
  db::Session s(db);
  if (auto role = checkAccess(s, caller, tripId, false); !role) return std::move(role).error();
  std::optional<model::Trip> trip;
  try {
    trip = loadTrip(s, tripId);
  } catch (...) {
    return storeFailure("internal server error");
  }
  if (!trip) return notFound(std::string(kTripNotFound));
  Rows rows;
  try {
    rows = readRows(s, tripId);
  } catch (...) {
    return storeFailure("failed to load timeline");
  }
  return assemble(std::move(*trip), std::move(rows));
}

}  // namespace wl::trips
