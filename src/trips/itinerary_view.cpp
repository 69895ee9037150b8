/*
 * Builds a trip's day-by-day plan in memory from the trip, its containers, its stops and the names
 * of the stops' places. readItinerary checks access, reads the rows on one session and hands them
 * to assemble, which runs no statements. Both lists must arrive sorted because assemble only
 * appends: the days ascend and the stops keep their order thanks to the ORDER BY clauses alone.
 */
#include "trips/itinerary_view.hpp"

#include <chrono>
#include <map>

#include "model/trip_days.hpp"
#include "trips/trip_access.hpp"
#include "trips/trips.hpp"

namespace wl::trips {

namespace {

// The left join keeps a stop whose place row is gone; COALESCE then gives it an empty name.
constexpr const char* kPlaceNames =
    "SELECT s.id, COALESCE(p.name, '') FROM trip_stops s LEFT JOIN places p ON p.id = s.place_id "
    "WHERE s.trip_id = ?";

// Where a container's stops go: a day's own list, a block's, or the shortlist.
struct Slot {
  // An index into the days rather than a pointer, since that vector may reallocate as days are
  // added.
  std::size_t day = 0;
  std::optional<std::size_t> block;
  bool shortlist = false;
};

Itinerary assemble(model::Trip trip, std::vector<model::TripContainer> containers,
                   std::vector<model::TripStop> stops, std::map<std::string, std::string> names) {
  Itinerary out;
  out.trip = std::move(trip);
  std::map<long long, std::size_t> dayIndex;
  std::map<std::string, Slot> slots;
  for (auto& c : containers) {
    if (c.kind == model::kKindShortlist) {
      slots[c.id] = {0, std::nullopt, true};
      continue;
    }
    const long long number = c.day_number.value_or(0);
    auto [it, added] = dayIndex.emplace(number, out.days.size());
    if (added) {
      ItineraryDay day;
      day.number = number;
      if (out.trip.start_date) {
        // Day 1 falls on the start date itself; number 3 adds 48 hours to its midnight.
        day.date = model::midnightUTC(*out.trip.start_date) + std::chrono::hours(24 * (number - 1));
      }
      out.days.push_back(std::move(day));
    }
    Slot slot{it->second, std::nullopt, false};
    // Copied before the container is moved into its block, because the id is still needed as the
    // key below.
    const std::string id = c.id;
    if (c.kind == model::kKindBlock) {
      slot.block = out.days[it->second].blocks.size();
      out.days[it->second].blocks.push_back({std::move(c), {}});
    }
    slots[id] = slot;
  }
  for (auto& s : stops) {
    auto it = slots.find(s.container_id);
    // A stop whose container is not among those read is left out of the result.
    if (it == slots.end()) continue;
    // Taken before s is moved from, because s.id is the key.
    std::string name = std::move(names[s.id]);
    ItineraryStop stop{std::move(s), std::move(name)};
    const Slot& slot = it->second;
    if (slot.shortlist) out.shortlist.push_back(std::move(stop));
    else if (slot.block) out.days[slot.day].blocks[*slot.block].stops.push_back(std::move(stop));
    else out.days[slot.day].stops.push_back(std::move(stop));
  }
  return out;
}

}  // namespace

Result<Itinerary> readItinerary(db::Database& db, const Caller& caller, std::string_view tripIdView) {
  const std::string tripId(tripIdView);
  try {
    db::Session s(db);
    if (auto r = checkAccess(s, caller, tripId, false); !r) return std::move(r).error();
    auto trip = loadTrip(s, tripId);
    if (!trip) return notFound(std::string(kTripNotFound));
    auto containers = model::select<model::TripContainer>(
        s, {.where = "trip_id = ?", .params = {tripId}, .tail = "ORDER BY day_number, \"order\""});
    auto stops = model::select<model::TripStop>(
        s, {.where = "trip_id = ?", .params = {tripId}, .tail = "ORDER BY \"order\", created_at"});
    std::map<std::string, std::string> names;
    model::queryRows(s, kPlaceNames, {tripId},
                     [&](const soci::row& r) { names.emplace(model::getText(r, 0), model::getText(r, 1)); });
    return assemble(std::move(*trip), std::move(containers), std::move(stops), std::move(names));
  } catch (...) {
    return storeFailure("failed to load itinerary");
  }
}

}  // namespace wl::trips
