/*
 * Finds stored events that happen during a trip close to its stops, and writes a chosen event into
 * the itinerary. listMatches reads the stops, lets the database preselect events by rectangles
 * around them, then measures real distances in memory and derives day and score. Adding is a
 * separate path: resolveAddToTripDay settles the day, and addEventToTrip takes it and inserts
 * place, block and stop. Both paths map an instant to a trip day through tripDayOfInstant, so they
 * agree on the UTC calendar date.
 */
#include "events/event_logic.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>

#include "core/crypto.hpp"
#include "geo/geo.hpp"
#include "model/place.hpp"
#include "model/trip_container.hpp"
#include "model/trip_days.hpp"
#include "trips/trip_dates.hpp"

namespace wl::events {

namespace {

using Days = std::chrono::days;

struct StopLoc {
  std::string place_id;
  std::string name;
  double lat = 0;
  double lng = 0;
};

// Planned stops with a position, in reading order (so the first of equally near stops is the
// earliest in the itinerary).
std::vector<StopLoc> stopLocations(model::Conn c, std::string_view tripId) {
  std::vector<StopLoc> out;
  // The left join keeps stops that sit in no container; COALESCE gives them day 0, so they sort
  // before day 1. s.id as the last key settles equal orders, which keeps the choice among equally
  // near stops repeatable.
  model::queryRows(c,
                   "SELECT p.id, p.name, p.lat, p.lng FROM trip_stops s "
                   "JOIN places p ON p.id = s.place_id AND p.deleted_at IS NULL "
                   "LEFT JOIN trip_containers c ON c.id = s.container_id "
                   "WHERE s.trip_id = ? AND s.is_alternative = ? AND NOT (p.lat = 0 AND p.lng = 0) "
                   "ORDER BY COALESCE(c.day_number, 0), c.\"order\", s.\"order\", s.id",
                   {std::string(tripId), false}, [&](const soci::row& r) {
                     out.push_back({model::getText(r, 0), model::getText(r, 1),
                                    model::getReal(r, 2), model::getReal(r, 3)});
                   });
  return out;
}

// Above this many distinct positions the boxes are merged into the one box around them all:
// the statement stays small and the distance test below keeps the result the same.
constexpr std::size_t kMaxBoxes = 400;

// "(lat BETWEEN ? AND ? AND lng BETWEEN ? AND ?) OR …" over each distinct stop position.
std::string areaCondition(const std::vector<StopLoc>& stops, double radius, model::Params& params) {
  std::set<std::pair<double, double>> points;
  for (const auto& s : stops) points.emplace(s.lat, s.lng);
  std::vector<geo::Box> boxes;
  for (const auto& [lat, lng] : points) boxes.push_back(geo::BBox(lat, lng, radius));
  // 400 boxes bind 1600 values; one more position switches to a single box with four. That box may
  // cover far more ground, which costs extra rows but loses no event.
  if (boxes.size() > kMaxBoxes) {
    geo::Box all = boxes.front();
    for (const auto& b : boxes) {
      all = {std::min(all.minLat, b.minLat), std::max(all.maxLat, b.maxLat),
             std::min(all.minLng, b.minLng), std::max(all.maxLng, b.maxLng)};
    }
    boxes = {all};
  }
  // Values are appended in placeholder order, so the caller must put this text before its own
  // placeholders and bind its own values afterwards. `stops` must not be empty, or the text is
  // empty too.
  std::string sql;
  for (const auto& b : boxes) {
    if (!sql.empty()) sql += " OR ";
    sql += "(lat BETWEEN ? AND ? AND lng BETWEEN ? AND ?)";
    params.insert(params.end(), {b.minLat, b.maxLat, b.minLng, b.maxLng});
  }
  return sql;
}

std::string twoDigits(long long v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02lld", v);
  return buf;
}

}  // namespace

std::optional<long long> tripDayOfInstant(const model::Trip& trip, Time instant) {
  if (!trip.start_date || !trip.end_date) return std::nullopt;
  // Comparing midnights ignores the time of day on both sides, so an instant at 21:30 on the last
  // date is still inside.
  const Time day = model::midnightUTC(instant);
  if (day < model::midnightUTC(*trip.start_date) || day > model::midnightUTC(*trip.end_date)) {
    return std::nullopt;
  }
  return trips::tripDayOf(*trip.start_date, instant);
}

std::optional<long long> resolveAddToTripDay(const model::Trip& trip, const model::Event& event,
                                             std::optional<long long> requested) {
  // The event's own start wins over `requested`. With a start outside the trip and a DayCount of
  // 5, a request for 5 is accepted while 0 and 6 give nullopt.
  if (event.start_time) {
    if (auto day = tripDayOfInstant(trip, *event.start_time)) return day;
  }
  if (requested && *requested > 0 && *requested <= model::DayCount(trip)) return requested;
  return std::nullopt;
}

double matchScore(double d, double radius) {
  // Testing the radius here also keeps the divisor below positive. For a radius of 5000, a
  // distance of 3000 scores 10 * 2000 / 4000 = 5.
  if (radius <= 1000 || d <= 1000) return 10;
  if (d >= radius) return 0;
  return 10 * (radius - d) / (radius - 1000);
}

std::string clockTime(const std::optional<Time>& t) {
  if (!t) return {};
  // floor rounds towards the earlier day, so instants before 1970 also leave a time between 00:00
  // and 23:59. Seconds are dropped: 18:59:59 reads 18:59.
  const auto dp = std::chrono::floor<std::chrono::days>(*t);
  const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::minutes>(*t - dp));
  return twoDigits(hms.hours().count()) + ":" + twoDigits(hms.minutes().count());
}

std::string formatEventNote(const model::Event& event) {
  std::string note = "Event: " + event.name;
  if (event.start_time) {
    const std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(*event.start_time));
    note += "|" + std::to_string(static_cast<unsigned>(ymd.month())) + "/" +
            std::to_string(static_cast<unsigned>(ymd.day())) + " " +
            clockTime(event.start_time) + " start";
  }
  if (!event.source_url.empty()) note += "|Source: " + event.source_url;
  return note;
}

std::vector<Match> listMatches(model::Conn c, const model::Trip& trip, double radius) {
  std::vector<Match> out;
  if (!trip.start_date || !trip.end_date || !crypto::isUuid(trip.id)) return out;
  const auto stops = stopLocations(c, trip.id);
  // Without stops the area condition would be empty and the statement would contain "()".
  if (stops.empty()) return out;

  // The whole last date counts: it is a trip day, and its evening events belong to the trip.
  const Time endOfTrip = model::midnightUTC(*trip.end_date) + Days(1);
  model::Params params;
  const std::string area = areaCondition(stops, radius, params);
  // An event that began on an earlier date but ends after the trip's start passes this filter; its
  // day_number stays empty because its start lies outside the trip.
  params.insert(params.end(), {endOfTrip, *trip.start_date});
  const std::string sql =
      "SELECT " + model::columns<model::Event>(c.db) + " FROM events WHERE (" + area +
      ") AND NOT (lat = 0 AND lng = 0) AND start_time IS NOT NULL AND start_time < ? "
      "AND COALESCE(end_time, start_time) >= ?";
  model::queryRows(c, sql, params, [&](const soci::row& r) {
    auto event = model::read<model::Event>(r);
    const StopLoc* nearest = nullptr;
    double best = 0;
    for (const auto& s : stops) {
      const double d = geo::HaversineMeters(event.lat, event.lng, s.lat, s.lng);
      // The strict comparison keeps the earlier stop in the itinerary when two are equally near.
      if (!nearest || d < best) {
        nearest = &s;
        best = d;
      }
    }
    // A box reaches past the circle it encloses: for a radius of 5000 its corners lie about 7070 m
    // away, so the exact distance decides.
    if (best > radius) return;
    Match m;
    m.distance_m = static_cast<long long>(best);
    m.nearest_place_name = nearest->name;
    // The statement excludes a null start_time, so it can be dereferenced. It is read before the
    // event is moved into the match.
    m.day_number = tripDayOfInstant(trip, *event.start_time);
    m.score = matchScore(best, radius);
    m.event = std::move(event);
    out.push_back(std::move(m));
  });
  std::stable_sort(out.begin(), out.end(),
                   [](const Match& a, const Match& b) { return a.distance_m < b.distance_m; });
  return out;
}

AddedToTrip addEventToTrip(model::Conn c, const model::Event& event, const model::Trip& trip,
                           long long day) {
  model::Place place;
  place.name = event.venue.empty() ? event.name : event.venue;
  place.category = "attraction";
  place.source = "event";
  place.metadata = {{"event_id", event.id},
                    {"event_name", event.name},
                    {"source_url", event.source_url}};
  if (!(event.lat == 0 && event.lng == 0)) {
    place.lat = event.lat;
    place.lng = event.lng;
  }
  place.group_id = trip.group_id;
  model::insert(c, place);

  model::TripContainer block;
  block.trip_id = trip.id;
  block.kind = model::kKindBlock;
  block.day_number = day;
  block.slot_type = "free";
  block.start_time = clockTime(event.start_time);
  block.end_time = clockTime(event.end_time);
  // Counted before the insert so the new block is not included: with blocks 0 to 2 on the day it
  // gets order 3.
  block.order = model::count<model::TripContainer>(
      c, {.where = "trip_id = ? AND kind = 'block' AND day_number = ?",
          .params = {trip.id, day}});
  model::insert(c, block);

  // The stop comes last because it refers to the ids of the place and the block inserted above.
  model::TripStop stop;
  stop.trip_id = trip.id;
  stop.container_id = block.id;
  stop.place_id = place.id;
  stop.order = 0;
  stop.personal_notes = formatEventNote(event);
  model::insert(c, stop);
  return {place.id, block.id, stop.id, day};
}

}  // namespace wl::events
