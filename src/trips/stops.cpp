/*
 * Adds, changes, removes and reorders stops by turning a day or a block into a container id and
 * storing that on the stop's row. addStop and removeStop check access inside the transaction that
 * writes; changeStop and reorderStops check it and do a first read beforehand, then open the
 * transaction. An error found midway returns before the commit. Where the trip is locked, the lock
 * comes before the container lookups, and that order must be kept.
 */
#include "trips/stops.hpp"

#include <stdexcept>
#include <unordered_map>

#include "core/crypto.hpp"
#include "model/categories.hpp"
#include "model/place.hpp"
#include "trips/itinerary.hpp"
#include "trips/trip_access.hpp"
#include "trips/trips.hpp"

namespace wl::trips {

namespace {

constexpr const char* kDeleteStopById = "DELETE FROM trip_stops WHERE trip_id = ? AND id = ?";
constexpr const char* kDeleteStopsOfPlace = "DELETE FROM trip_stops WHERE trip_id = ? AND place_id = ?";
constexpr const char* kPlacesOfTrip = "SELECT DISTINCT place_id FROM trip_stops WHERE trip_id = ?";
// The left join keeps a stop whose container row is missing, with a null container id, so that
// reorderStops can notice it instead of passing over it.
constexpr const char* kStopsOfPlace =
    "SELECT s.id, c.id, c.day_number FROM trip_stops s "
    "LEFT JOIN trip_containers c ON c.id = s.container_id "
    "WHERE s.trip_id = ? AND s.place_id = ?";
constexpr const char* kSetOrderOfPlace =
    "UPDATE trip_stops SET \"order\" = ? WHERE trip_id = ? AND place_id = ?";
// Left open at the parenthesis: the caller appends the id list and closes it. The container id is
// the first parameter, ahead of the ids.
constexpr const char* kMoveStopsTo = "UPDATE trip_stops SET container_id = ? WHERE id IN (";

Error dayOutsideTrip() { return invalid(std::string(kDayOutsideTrip)); }

// The day container of `day` (the shortlist for 0), or the error of a day outside the trip.
Result<std::string> dayContainer(model::Conn c, const std::string& tripId, long long day) {
  auto id = containerForDay(c, tripId, day);
  if (!id) return dayOutsideTrip();
  return *id;
}

// One arrival or departure place of a stop of `placeId`: a transport place of the trip's group.
// `trip` is read when not given.
Result<void> checkAccessPlace(model::Conn c, const std::string& tripId, const model::Trip* trip,
                              const std::string& placeId, const std::string& accessId) {
  if (accessId == placeId) return invalid("a stop cannot be its own access point");
  std::optional<model::Place> access;
  // An id that is not a UUID skips the query and is answered like a place that does not exist.
  if (crypto::isUuid(accessId)) access = model::findByID<model::Place>(c, accessId);
  if (!access) return notFound("access place not found");
  if (!model::isAccessPointCategory(access->category)) {
    return invalid(
        "access_place_id must be a transport place (parking, train_station, bus_stop, "
        "bike_station, car_rental)");
  }
  // Declared outside the branch because trip points into it until the end of the function.
  std::optional<model::Trip> loaded;
  if (!trip) {
    loaded = loadTrip(c, tripId);
    if (!loaded) return notFound(std::string(kTripNotFound));
    trip = &*loaded;
  }
  // A missing group on either side counts as a mismatch. A place of another group gets the same
  // answer as one that does not exist.
  if (!trip->group_id || !access->group_id || *trip->group_id != *access->group_id) {
    return notFound("access place not found");
  }
  return {};
}

// Two absent groups do not match: both sides must have one.
bool sameGroup(const model::Place& place, const model::Trip& trip) {
  return place.group_id && trip.group_id && *place.group_id == *trip.group_id;
}

// Where a changed stop goes: its container unless the change names a block or another day.
Result<std::string> targetOf(model::Conn c, const std::string& tripId, const model::TripContainer& current,
                             const StopChange& change) {
  // A named block wins over the day: with both set, the stop goes into the block whatever day that
  // block is on, and the day is not looked at.
  if (change.slotId && !change.slotId->empty()) {
    auto block = blockContainer(c, tripId, *change.slotId);
    if (!block) return notFound("slot not found");
    return block->id;
  }
  // An empty slot id takes the stop out of its block. Without a day it stays on the same one: from
  // a block on day 3 it goes to day 3's own container.
  if (change.slotId) return dayContainer(c, tripId, change.day.value_or(dayOf(current)));
  // Naming the day the stop is already on is no move, so a stop in a block on day 2 stays in that
  // block when day 2 is sent, and leaves it for day 4's own container when day 4 is sent.
  if (change.day && *change.day != dayOf(current)) return dayContainer(c, tripId, *change.day);
  return current.id;
}

}  // namespace

Result<model::TripStop> checkStopEdit(db::Database& db, const Caller& caller, std::string_view tripId,
                                      std::string_view stopRef) {
  // Access comes first, so a caller who may not edit gets that answer whether or not the stop
  // exists.
  if (auto r = checkAccess(db, caller, tripId, true); !r) return std::move(r).error();
  std::optional<model::TripStop> stop;
  try {
    db::Session s(db);
    stop = findStop(s, tripId, stopRef);
  } catch (...) {
    return storeFailure("internal server error");
  }
  if (!stop) return notFound("trip place not found");
  return std::move(*stop);
}

Result<PlacedStop> addStop(db::Database& db, const Caller& caller, std::string_view tripIdView,
                           const NewStop& in) {
  const std::string tripId(tripIdView);
  PlacedStop out;
  try {
    // The access check, the lookups, the insert and the read-back of its container run in one
    // transaction on the writer's connection.
    db::Tx tx(db);
    if (auto r = checkAccess(tx, caller, tripId, true); !r) return std::move(r).error();
    auto trip = loadTrip(tx, tripId);
    if (!trip) return notFound(std::string(kTripNotFound));
    // Checked even when a block is named, although the day is otherwise unused in that case.
    if (in.day < 0) return invalid("day_number cannot be negative");
    if (in.placeId.empty()) return invalid("place_id is required");

    lockTrip(tx, tripId, false);
    std::optional<model::Place> place;
    if (crypto::isUuid(in.placeId)) place = model::findByID<model::Place>(tx, in.placeId);
    if (!place || !sameGroup(*place, *trip)) return notFound("place not found");
    for (const auto* accessId : {&in.arrivalPlaceId, &in.departurePlaceId}) {
      if (accessId->empty()) continue;
      if (auto r = checkAccessPlace(tx, tripId, &*trip, in.placeId, *accessId); !r) return std::move(r).error();
    }
    model::TripStop& stop = out.stop;
    if (!in.slotId.empty()) {
      out.container = blockContainer(tx, tripId, in.slotId);
      if (!out.container) return notFound("slot not found");
      stop.container_id = out.container->id;
    } else {
      auto day = dayContainer(tx, tripId, in.day);
      if (!day) return std::move(day).error();
      stop.container_id = std::move(*day);
      // Looked up for the response only; the stop already has its container id.
      out.container = findContainer(tx, stop.container_id);
    }
    stop.trip_id = tripId;
    stop.place_id = in.placeId;
    // Stored as given: unlike a move in changeStop, adding does not compute a position at the end.
    stop.order = in.order;
    stop.is_alternative = in.backup;
    stop.personal_notes = in.notes.value_or("");
    // An empty id leaves the optional unset instead of storing an empty string as an id.
    if (!in.arrivalPlaceId.empty()) stop.arrival_place_id = in.arrivalPlaceId;
    if (!in.departurePlaceId.empty()) stop.departure_place_id = in.departurePlaceId;
    model::insert(tx, stop);
    tx.commit();
  } catch (...) {
    // The first message belongs to the 409 conflict, the second to the 500 failure.
    return storeFailure("place already in trip or failed to add", "failed to add trip place");
  }
  return out;
}

Result<PlacedStop> changeStop(db::Database& db, const Caller& caller, std::string_view tripIdView,
                              std::string_view stopRef, const StopChange& change) {
  const std::string tripId(tripIdView);
  auto found = checkStopEdit(db, caller, tripId, stopRef);
  if (!found) return std::move(found).error();
  const model::TripStop& stop = *found;

  // Holds only the columns that were asked for, so the update leaves the others as they are.
  model::Changes changes;
  if (change.order) changes.emplace_back("order", *change.order);
  if (change.notes) changes.emplace_back("personal_notes", *change.notes);
  // The outer optional says whether to change the column; an empty inner one clears it.
  if (change.visitedAt) changes.emplace_back("visited_at", *change.visitedAt);
  if (change.backup) changes.emplace_back("is_alternative", *change.backup);
  try {
    db::Tx tx(db);
    lockTrip(tx, tripId, false);
    // Each pair ties a column to a pointer to its optional, so *value is the optional and **value
    // the id.
    for (const auto& [column, value] : {std::pair{"arrival_place_id", &change.arrivalPlaceId},
                                        std::pair{"departure_place_id", &change.departurePlaceId}}) {
      if (!*value) continue;
      if ((*value)->empty()) {
        changes.emplace_back(column, nullptr);
        continue;
      }
      // Passing no trip makes the check load it, which happens only when an access place is really
      // being set.
      if (auto r = checkAccessPlace(tx, tripId, nullptr, stop.place_id, **value); !r) return std::move(r).error();
      changes.emplace_back(column, **value);
    }
    auto current = findContainer(tx, stop.container_id);
    // Without its container the stop's current day is unknown, so no target can be worked out; the
    // throw ends in the 500 below.
    if (!current) throw std::runtime_error("container of stop " + stop.id + " not found");
    auto target = targetOf(tx, tripId, *current, change);
    if (!target) return std::move(target).error();
    if (*target != current->id) {
      changes.emplace_back("container_id", *target);
      // The position is the number of stops already there: in a container with three stops the
      // moved one gets order 3. An order given by the caller is kept, and a stop that stays put is
      // not renumbered.
      if (!change.order) changes.emplace_back("order", nextOrderIn(tx, *target));
    }
    // A change with nothing set writes nothing but still returns the stop as stored.
    if (!changes.empty()) model::update<model::TripStop>(tx, stop.id, changes);
    tx.commit();
  } catch (...) {
    return storeFailure("failed to update trip place");
  }

  PlacedStop out;
  try {
    db::Session s(db);
    // Read after the commit, so a stop deleted in between is reported as not found.
    auto saved = model::findByID<model::TripStop>(s, stop.id);
    if (!saved) return notFound("trip place not found");
    out.container = findContainer(s, saved->container_id);
    out.stop = std::move(*saved);
  } catch (...) {
    return storeFailure("internal server error");
  }
  return out;
}

Result<void> removeStop(db::Database& db, const Caller& caller, std::string_view tripIdView,
                        std::string_view refView) {
  const std::string tripId(tripIdView), ref(refView);
  try {
    // The check and the delete share one transaction (and its group commit). A stop id names
    // one stop; otherwise the reference is a place, and every stop of it goes.
    db::Tx tx(db);
    if (auto r = checkAccess(tx, caller, tripId, true); !r) return std::move(r).error();
    // Such a reference can match neither id column, so no delete is tried.
    if (!crypto::isUuid(ref)) return notFound("trip place not found");
    long long removed = model::exec(tx, kDeleteStopById, {tripId, ref});
    if (removed == 0) removed = model::exec(tx, kDeleteStopsOfPlace, {tripId, ref});
    if (removed == 0) return notFound("trip place not found");
    tx.commit();
  } catch (...) {
    return storeFailure("failed to remove trip place");
  }
  return {};
}

Result<void> reorderStops(db::Database& db, const Caller& caller, std::string_view tripIdView,
                          const std::vector<PlaceOrder>& wishes) {
  const std::string tripId(tripIdView);
  if (auto r = checkAccess(db, caller, tripId, true); !r) return std::move(r).error();
  if (wishes.empty()) return invalid("items is required");
  // Only places of the trip matter, and only the last word on each: the work done under the
  // write lock grows with the trip, however long the request.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<PlaceOrder> items;
  try {
    db::Session s(db);
    // Maps each place of the trip to its index in items, with kNone until a wish for it is seen.
    std::unordered_map<std::string, std::size_t> slot;
    model::queryRows(s, kPlacesOfTrip, {tripId},
                     [&](const soci::row& r) { slot.emplace(model::getText(r, 0), kNone); });
    for (const auto& wish : wishes) {
      auto it = slot.find(wish.placeId);
      if (it == slot.end()) continue;
      if (it->second == kNone) {
        it->second = items.size();
        items.push_back(wish);
      } else {
        // The later wish takes over the earlier one's position. Wishes A (day 1), B, A (day 2)
        // become A (day 2), B.
        items[it->second] = wish;
      }
    }
  } catch (...) {
    return storeFailure("failed to reorder places");
  }

  try {
    db::Tx tx(db);
    lockTrip(tx, tripId, false);
    for (const auto& item : items) {
      std::vector<std::string> moving;
      bool any = false;
      model::queryRows(tx, kStopsOfPlace, {tripId, item.placeId}, [&](const soci::row& r) {
        // The place may have lost its stops since the first read; such a wish is skipped before
        // its day is looked up.
        any = true;
        if (!model::getOptText(r, 1)) {
          throw std::runtime_error("container of stop " + model::getText(r, 0) + " not found");
        }
        // A null day counts as 0, so a shortlisted stop stays when the wish says day 0. Only the
        // day is compared: a stop in a block on the wished day remains in its block.
        if (model::getOptInt(r, 2).value_or(0) != item.day) moving.push_back(model::getText(r, 0));
      });
      if (!any) continue;
      // Applies to every stop of the place, including those that do not change day.
      model::exec(tx, kSetOrderOfPlace, {item.order, tripId, item.placeId});
      if (moving.empty()) continue;
      auto target = dayContainer(tx, tripId, item.day);
      // One day outside the trip ends the whole reorder before the commit, including the wishes
      // handled earlier in the loop.
      if (!target) return std::move(target).error();
      // The target goes in before inList adds the ids, matching the order of the placeholders in
      // the statement.
      model::Params params{*target};
      const std::string ids = model::inList(moving, params);
      model::exec(tx, kMoveStopsTo + ids + ")", params);
    }
    tx.commit();
  } catch (...) {
    return storeFailure("failed to reorder places");
  }
  return {};
}

}  // namespace wl::trips
