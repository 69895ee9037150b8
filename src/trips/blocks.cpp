/*
 * Creates, lists, changes and deletes a trip's block containers and puts places into them as
 * stops. The writing operations work in two steps: access, body and ids are checked first, then a
 * transaction takes the trip's lock and writes. What was read in the first step can be outdated by
 * the second, so create and change check the day again under the lock, and adding a stop looks the
 * block up again. Refusals are returned as errors with a fixed status, while exceptions from the
 * store are caught and become store failures.
 */
#include "trips/blocks.hpp"

#include <algorithm>
#include <array>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "model/place.hpp"
#include "trips/itinerary.hpp"
#include "trips/trip_access.hpp"
#include "trips/trips.hpp"

namespace wl::trips {

namespace {

// The kind is written into the text, not bound, so that SQLite need not plan the statement anew at
// each bind. The one parameter is the trip id.
constexpr const char* kBlocksOfTrip = "trip_id = ? AND kind = 'block'";
// Parameters in order: the container to move to, the new is_alternative, the container to empty.
// The stops keep their order values.
constexpr const char* kStopsToDay =
    "UPDATE trip_stops SET container_id = ?, is_alternative = ? WHERE container_id = ?";
constexpr const char* kDeleteContainer = "DELETE FROM trip_containers WHERE id = ?";

// The array size is part of the type: with a larger size than there are names, the rest would be
// empty views and isSlotType would accept an empty text.
constexpr std::array<std::string_view, 7> kSlotTypes = {
    "breakfast", "sightseeing", "lunch", "afternoon_tea", "dinner", "accommodation", "free"};

// Compares exactly, so "Lunch" and the empty text are refused.
bool isSlotType(std::string_view t) { return std::find(kSlotTypes.begin(), kSlotTypes.end(), t) != kSlotTypes.end(); }

Error fixed(int status, ErrorKind kind, std::string message) { return {kind, std::move(message), {}, status}; }
Error tripNotFound() { return fixed(404, ErrorKind::not_found, "trip not found"); }
Error slotNotFound() { return fixed(404, ErrorKind::not_found, "slot not found"); }
Error placeNotFound() { return fixed(404, ErrorKind::not_found, "place not found"); }
Error invalidBody() { return fixed(400, ErrorKind::invalid, "invalid request body"); }
Error invalidDay() { return fixed(400, ErrorKind::invalid, "day_number is outside the trip's dates"); }
Error invalidSlotType() { return fixed(400, ErrorKind::invalid, "invalid slot_type"); }

// A store failure, logged as `what` with its cause.
Error failed(std::string_view what, std::string_view message) {
  // Every call stands in a catch block, so the exception that caused the failure is still the
  // current one here.
  Error e = storeFailure(message);
  log::error(std::string(what), {{"error", e.cause}});
  return e;
}

// Days count from 1: with a day count of 3, days 1 to 3 pass and 0 and 4 do not. With a day count
// of 0 no day passes, so such a trip can get no block.
bool dayInTrip(long long day, const model::Trip& trip) { return day >= 1 && day <= model::DayCount(trip); }

// Reads in a session of its own, outside the transaction that follows, so the block may be gone or
// changed once the lock is held.
std::optional<model::TripContainer> findBlock(db::Database& db, std::string_view tripId, std::string_view blockId) {
  db::Session s(db);
  return blockContainer(s, tripId, blockId);
}

// The access check (editing), then the trip itself.
Result<model::Trip> editableTrip(db::Database& db, const Caller& caller, std::string_view tripId) {
  if (auto r = checkAccess(db, caller, tripId, true); !r) return std::move(r).error();
  // A separate read after the access check, so the trip can still turn out to be missing here.
  auto trip = loadTrip(db, tripId);
  if (!trip) return tripNotFound();
  return std::move(*trip);
}

// Checked again under the trip's lock: a shortening may have removed the day meanwhile.
Result<void> dayStillInTrip(model::Conn c, std::string_view tripId, const std::optional<long long>& day) {
  // The lock comes before the read; a trip loaded first could still show dates that another writer
  // is just changing.
  lockTrip(c, tripId, false);
  auto current = loadTrip(c, tripId);
  if (!current) return tripNotFound();
  // A change that leaves the day alone passes nullopt and only needs the trip to exist. Example:
  // day 5 passed the first check on a five-day trip; if the trip has three days by now, 5 > 3
  // gives the day error.
  if (day && !dayInTrip(*day, *current)) return invalidDay();
  return {};
}

}  // namespace

// The order of the checks decides which error a request with several problems gets: access, trip,
// unreadable body, missing slot_type, day, unknown slot_type.
Result<model::TripContainer> createBlock(db::Database& db, const Caller& caller, std::string_view tripIdView,
                                         const std::optional<BlockFields>& in) {
  const std::string tripId(tripIdView);
  model::TripContainer block;
  try {
    auto trip = editableTrip(db, caller, tripId);
    if (!trip) return std::move(trip).error();
    if (!in) return invalidBody();
    // A missing and an empty slot_type are answered alike; after this line slotType holds a value
    // and can be dereferenced.
    if (in->slotType.value_or("").empty()) return fixed(400, ErrorKind::invalid, "slot_type is required");
    // A missing day counts as 0, which is outside any trip, so the dereference of day further down
    // has a value.
    if (!dayInTrip(in->day.value_or(0), *trip)) return invalidDay();
    if (!isSlotType(*in->slotType)) return invalidSlotType();
    block.trip_id = tripId;
    block.kind = model::kKindBlock;
    block.day_number = *in->day;
    block.slot_type = *in->slotType;
    // Times are stored as given, and a missing one as empty text; the calendar export writes no
    // event for a block whose times do not read as HH:MM.
    block.start_time = in->startTime.value_or("");
    block.end_time = in->endTime.value_or("");
    block.order = in->order.value_or(0);
  } catch (...) {
    return storeFailure("internal server error");
  }
  try {
    db::Tx tx(db);
    if (auto r = dayStillInTrip(tx, tripId, block.day_number); !r) return std::move(r).error();
    model::insert(tx, block);
    tx.commit();
  } catch (...) {
    return failed("failed to create trip slot", "failed to create slot");
  }
  log::info("trip slot created", {{"slot_id", block.id}, {"trip_id", tripId}, {"type", block.slot_type}});
  return block;
}

Result<std::vector<model::TripContainer>> listBlocks(db::Database& db, const Caller& caller,
                                                     std::string_view tripIdView) {
  const std::string tripId(tripIdView);
  // Read access is enough here, hence false; the writing operations pass true.
  if (auto r = checkAccess(db, caller, tripId, false); !r) return std::move(r).error();
  try {
    db::Session s(db);
    return model::select<model::TripContainer>(
        s, {.where = kBlocksOfTrip, .params = {tripId}, .tail = "ORDER BY day_number, \"order\""});
  } catch (...) {
    return failed("failed to list trip slots", "failed to list slots");
  }
}

Result<model::TripContainer> changeBlock(db::Database& db, const Caller& caller, std::string_view tripIdView,
                                         std::string_view blockIdView, const std::optional<BlockFields>& in) {
  const std::string tripId(tripIdView), blockId(blockIdView);
  model::Changes changes;
  try {
    auto trip = editableTrip(db, caller, tripId);
    if (!trip) return std::move(trip).error();
    // The block is looked up before the body is judged, so an unknown block is answered with 404
    // even when the body could not be read.
    if (!findBlock(db, tripId, blockId)) return slotNotFound();
    if (!in) return invalidBody();
    if (in->day && !dayInTrip(*in->day, *trip)) return invalidDay();
    if (in->slotType && !isSlotType(*in->slotType)) return invalidSlotType();
  } catch (...) {
    return storeFailure("internal server error");
  }
  // Only given fields enter the change list. An empty text counts as given: a startTime of ""
  // clears the stored time.
  if (in->day) changes.emplace_back("day_number", *in->day);
  if (in->slotType) changes.emplace_back("slot_type", *in->slotType);
  if (in->startTime) changes.emplace_back("start_time", *in->startTime);
  if (in->endTime) changes.emplace_back("end_time", *in->endTime);
  if (in->order) changes.emplace_back("order", *in->order);
  std::optional<model::TripContainer> block;
  try {
    db::Tx tx(db);
    if (auto r = dayStillInTrip(tx, tripId, in->day); !r) return std::move(r).error();
    // A request without any field writes nothing and is answered with the block as it is stored.
    if (!changes.empty()) model::update<model::TripContainer>(tx, blockId, changes);
    // Read back in the same transaction, so the answer shows the stored row. It is nullopt when
    // the block was deleted after findBlock, which becomes the 404 below.
    block = blockContainer(tx, tripId, blockId);
    tx.commit();
  } catch (...) {
    return failed("failed to update trip slot", "failed to update slot");
  }
  if (!block) return slotNotFound();
  return std::move(*block);
}

Result<void> removeBlock(db::Database& db, const Caller& caller, std::string_view tripIdView,
                         std::string_view blockIdView) {
  const std::string tripId(tripIdView), blockId(blockIdView);
  if (auto r = checkAccess(db, caller, tripId, true); !r) return std::move(r).error();
  std::optional<model::TripContainer> block;
  try {
    block = findBlock(db, tripId, blockId);
  } catch (...) {
    return storeFailure("internal server error");
  }
  if (!block) return slotNotFound();
  try {
    db::Tx tx(db);
    lockTrip(tx, tripId, false);
    const auto dayContainer = containerForDay(tx, tripId, dayOf(*block));
    // Lands in this function's own catch: the caller gets the 500 error, and as nothing has been
    // written yet, the block keeps its stops.
    if (!dayContainer) throw std::runtime_error("the block's day has no container");
    // The stops must move before the block is deleted, or they would refer to a container that is
    // gone. The false turns the block's backup stops into ordinary stops of the day.
    model::exec(tx, kStopsToDay, {*dayContainer, false, blockId});
    model::exec(tx, kDeleteContainer, {blockId});
    tx.commit();
  } catch (...) {
    return failed("failed to delete trip slot", "failed to delete slot");
  }
  log::info("trip slot deleted", {{"slot_id", blockId}, {"trip_id", tripId}});
  return {};
}

// Repeating a request does no harm: a place already in the block is answered with its existing
// stop and created false, and the backup flag of the repeated request is ignored.
Result<BlockStop> addStopToBlock(db::Database& db, const Caller& caller, std::string_view tripIdView,
                                 std::string_view blockIdView, const std::optional<BlockPlace>& in) {
  const std::string tripId(tripIdView), blockId(blockIdView);
  if (auto r = checkAccess(db, caller, tripId, true); !r) return std::move(r).error();
  std::optional<model::TripContainer> block;
  try {
    block = findBlock(db, tripId, blockId);
    if (!block) return slotNotFound();
    if (!in) return invalidBody();
    if (in->placeId.empty()) return fixed(400, ErrorKind::invalid, "place_id is required");
    db::Session s(db);
    std::optional<model::Place> place;
    // A malformed id is answered like an unknown one, without asking the store.
    if (crypto::isUuid(in->placeId)) place = model::findByID<model::Place>(s, in->placeId);
    if (!place) return placeNotFound();
    auto trip = loadTrip(s, tripId);
    if (!trip) return tripNotFound();
    // Trip and place must share a group, and a missing group on either side counts as a mismatch.
    // The answer is the same as for a place that does not exist.
    if (!trip->group_id || !place->group_id || *trip->group_id != *place->group_id) return placeNotFound();
  } catch (...) {
    return storeFailure("internal server error");
  }

  BlockStop out;
  out.placed.container = block;
  // Refers into `out`, so whatever is set on the stop below is already part of the answer.
  model::TripStop& stop = out.placed.stop;
  try {
    db::Tx tx(db);
    // Held from the search to the insert, so of two equal requests the second finds the stop of
    // the first instead of adding another.
    lockTrip(tx, tripId, false);
    if (!blockContainer(tx, tripId, blockId)) return slotNotFound();
    auto existing = model::selectOne<model::TripStop>(
        tx, {.where = "container_id = ? AND place_id = ?", .params = {block->id, in->placeId},
             .tail = "ORDER BY \"order\""});
    if (existing) {
      // Nothing was written on this path, so it returns without a commit.
      stop = std::move(*existing);
      return out;
    }
    stop.trip_id = tripId;
    stop.container_id = block->id;
    stop.place_id = in->placeId;
    // Counted under the lock, so two additions at once do not get the same number.
    stop.order = nextOrderIn(tx, block->id);
    stop.is_alternative = in->backup;
    model::insert(tx, stop);
    tx.commit();
  } catch (...) {
    return failed("failed to add place to slot", "failed to add place to slot");
  }
  log::info("place added to slot", {{"slot_id", blockId}, {"place_id", in->placeId}, {"is_backup", in->backup}});
  out.created = true;
  return out;
}

}  // namespace wl::trips
