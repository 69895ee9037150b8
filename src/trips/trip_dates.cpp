/*
 * Reads trip dates, numbers trip days, and handles what is planned past a shortened range.
 * plansBeyondDay reports the stops and blocks that would be cut off, and clearDaysBeyond moves
 * those stops to the shortlist and drops the emptied containers. Both take the last day that stays
 * and use the same reading order, so stops keep their sequence when moved.
 */
#include "trips/trip_dates.hpp"

#include <stdexcept>

#include <chrono>

#include "core/crypto.hpp"
#include "trips/itinerary.hpp"
#include "model/trip_days.hpp"

namespace wl::trips {

std::optional<Time> parseTripDate(std::string_view text) {
  if (auto d = parseDate(text)) return d;
  // The whole text must be a valid timestamp before its first ten characters count:
  // "2026-03-01T23:30:00-05:00" gives 1 March, though the instant is 2 March in UTC.
  if (text.size() < 10 || !parseTimestamp(text)) return std::nullopt;
  return parseDate(text.substr(0, 10));
}

long long tripDayOf(Time start, Time instant) {
  // Both sides are cut to midnight, so the hours are whole multiples of 24 and the cast loses
  // nothing: from 1 March to 3 March 15:00 is 48 hours, day 3, and 28 February gives -24 hours,
  // day 0.
  const auto diff = model::midnightUTC(instant) - model::midnightUTC(start);
  const double hours = std::chrono::duration<double, std::ratio<3600>>(diff).count();
  return static_cast<long long>(hours / 24) + 1;
}

namespace {

// plansBeyondDay spells out the same join and filter; the two must stay alike, or the stops
// reported would differ from those moved.
const char* const kStopsBeyondSql =
    "FROM trip_stops s JOIN trip_containers c ON c.id = s.container_id "
    "WHERE s.trip_id = ? AND c.trip_id = s.trip_id AND c.day_number > ? ";
const char* const kReadingOrder = "ORDER BY c.day_number, c.\"order\", s.\"order\", s.id";

// Moves the stops to `containerId` with their new orders, a bounded batch per statement.
void moveStops(model::Conn c, const std::string& containerId,
               const std::vector<std::pair<std::string, long long>>& moves) {
  constexpr std::size_t kBatch = 200;
  for (std::size_t from = 0; from < moves.size(); from += kBatch) {
    const std::size_t to = std::min(moves.size(), from + kBatch);
    std::string sql = "UPDATE trip_stops SET container_id = ?, \"order\" = CASE id";
    model::Params params{containerId};
    for (std::size_t i = from; i < to; ++i) {
      sql += " WHEN ? THEN CAST(? AS BIGINT)";
      params.emplace_back(moves[i].first);
      params.emplace_back(moves[i].second);
    }
    std::vector<std::string> ids;
    for (std::size_t i = from; i < to; ++i) ids.push_back(moves[i].first);
    // The CASE yields NULL for an id it does not list, so the WHERE must name exactly this batch.
    // Parameters are bound in text order: container, id and order pairs, then the ids again.
    sql += " END WHERE id IN (" + model::inList(ids, params) + ")";
    model::exec(c, sql, params);
  }
}

}  // namespace

PlansBeyond plansBeyondDay(model::Conn c, std::string_view tripId, long long day) {
  PlansBeyond out;
  if (!crypto::isUuid(tripId)) return out;
  model::queryRows(
      c,
      std::string("SELECT s.id, s.place_id, p.name, c.day_number "
                  "FROM trip_stops s JOIN trip_containers c ON c.id = s.container_id "
                  "LEFT JOIN places p ON p.id = s.place_id "
                  "WHERE s.trip_id = ? AND c.trip_id = s.trip_id AND c.day_number > ? ") +
          kReadingOrder,
      {std::string(tripId), day}, [&](const soci::row& r) {
        out.stops.push_back({model::getText(r, 0), model::getText(r, 1), model::getText(r, 2),
                             model::getInt(r, 3)});
      });
  model::queryRows(c,
                   "SELECT COUNT(*) FROM trip_containers WHERE trip_id = ? AND kind = 'block' AND "
                   "day_number > ?",
                   {std::string(tripId), day},
                   [&](const soci::row& r) { out.blocks = model::getInt(r, 0); });
  return out;
}

void clearDaysBeyond(model::Conn c, std::string_view tripId, long long day) {
  const std::string trip(tripId);
  const long long beyond = model::count<model::TripContainer>(
      c, {.where = "trip_id = ? AND day_number > ?", .params = {trip, day}});
  // Leaves before the shortlist is looked up, so a trip without one fails here only when there are
  // days to clear.
  if (beyond == 0) return;
  const auto shortlistId = containerForDay(c, tripId, 0);
  if (!shortlistId) throw std::runtime_error("trip has no shortlist");
  const std::string& shortlist = *shortlistId;
  long long next = nextOrderIn(c, shortlist);
  std::vector<std::pair<std::string, long long>> moves;
  // Orders continue after the shortlist's own: if the next free one is 5, three stops get 5, 6 and
  // 7.
  model::queryRows(c, std::string("SELECT s.id ") + kStopsBeyondSql + kReadingOrder,
                   {trip, day},
                   [&](const soci::row& r) { moves.emplace_back(model::getText(r, 0), next++); });
  // The stops must leave before their containers are deleted below, or their container_id would
  // name a removed row.
  moveStops(c, shortlist, moves);
  model::exec(c, "DELETE FROM trip_containers WHERE trip_id = ? AND day_number > ?", {trip, day});
}

}  // namespace wl::trips
