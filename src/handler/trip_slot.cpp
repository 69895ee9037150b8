#include "handler/trip_slot.hpp"

#include <algorithm>
#include <array>
#include <boost/json.hpp>

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "http/body_fields.hpp"
#include "trips/itinerary.hpp"
#include "trips/trips.hpp"
#include "http/http_error.hpp"
#include "model/place.hpp"
#include "model/trip_container.hpp"

namespace wl::handler {

using trips::containerForDay;
using trips::blockContainer;
using trips::nextOrderIn;
using trips::dayOf;
using trips::slotFromBlock;
using trips::stopAsResponse;
using trips::loadTrip;
using http::bodyText;
using http::checkLength;
using http::bodyFlag;
using http::bodyInt32;

namespace json = boost::json;
using http::Request;
using http::Response;

namespace {

constexpr std::array<std::string_view, 7> kSlotTypes = {
    "breakfast", "sightseeing", "lunch", "afternoon_tea", "dinner", "accommodation", "free"};

bool isSlotType(std::string_view t) {
  return std::find(kSlotTypes.begin(), kSlotTypes.end(), t) != kSlotTypes.end();
}

Response tripNotFound() { return Response::error(404, "trip not found", "TRIP_NOT_FOUND"); }
Response slotNotFound() { return Response::error(404, "slot not found", "SLOT_NOT_FOUND"); }
Response placeNotFound() { return Response::error(404, "place not found", "PLACE_NOT_FOUND"); }
Response invalidBody() { return Response::error(400, "invalid request body", "INVALID_BODY"); }
Response invalidDay() {
  return Response::error(400, "day_number is outside the trip's dates", "INVALID_DAY_NUMBER");
}
Response invalidSlotType() {
  return Response::error(400, "invalid slot_type", "INVALID_SLOT_TYPE");
}

// The slot fields of a create or update body; nullopt when the body is malformed.
struct SlotBody {
  std::optional<long long> day;
  std::optional<std::string> slotType;
  std::optional<std::string> startTime;
  std::optional<std::string> endTime;
  std::optional<long long> order;
};

std::optional<SlotBody> parseSlotBody(const Request& req) {
  try {
    const json::object body = req.jsonObject();
    SlotBody b{bodyInt32(body, "day_number"), bodyText(body, "slot_type"),
               bodyText(body, "start_time"), bodyText(body, "end_time"), bodyInt32(body, "order")};
    checkLength("start_time", b.startTime);
    checkLength("end_time", b.endTime);
    checkLength("slot_type", b.slotType);
    return b;
  } catch (const http::HttpError&) {
    return std::nullopt;
  }
}

bool dayInTrip(long long day, const model::Trip& trip) {
  return day >= 1 && day <= model::DayCount(trip);
}

std::optional<model::TripContainer> findBlock(db::Database& db, const std::string& tripId,
                                              const std::string& slotId) {
  db::Session s(db);
  return blockContainer(s, tripId, slotId);
}

}  // namespace

Response TripSlotHandler::create(Request& req) {
  const std::string tripId = req.param("tripId");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  auto trip = loadTrip(db_, tripId);
  if (!trip) return tripNotFound();
  auto body = parseSlotBody(req);
  if (!body) return invalidBody();
  if (body->slotType.value_or("").empty()) {
    return Response::error(400, "slot_type is required", "MISSING_SLOT_TYPE");
  }
  if (!dayInTrip(body->day.value_or(0), *trip)) return invalidDay();
  if (!isSlotType(*body->slotType)) return invalidSlotType();

  model::TripContainer block;
  block.trip_id = tripId;
  block.kind = model::kKindBlock;
  block.day_number = *body->day;
  block.slot_type = *body->slotType;
  block.start_time = body->startTime.value_or("");
  block.end_time = body->endTime.value_or("");
  block.order = body->order.value_or(0);
  try {
    // Checked again under the trip's lock: a shortening may have removed the day meanwhile.
    db::Tx tx(db_);
    trips::lockTrip(tx, tripId, false);
    auto current = loadTrip(tx, tripId);
    if (!current) return tripNotFound();
    if (!dayInTrip(*body->day, *current)) return invalidDay();
    model::insert(tx, block);
    tx.commit();
  } catch (const std::exception& e) {
    log::error("failed to create trip slot", {{"error", e.what()}});
    throw http::HttpError(500, "failed to create slot", e.what()).withCode("CREATE_FAILED");
  }
  log::info("trip slot created", {{"slot_id", block.id}, {"trip_id", tripId}, {"type", block.slot_type}});
  return Response::json(201, model::toJson(slotFromBlock(block)));
}

Response TripSlotHandler::list(Request& req) {
  const std::string tripId = req.param("tripId");
  auth::RequireTripAccess(db_, req.identity, tripId, false);
  json::array data;
  try {
    db::Session s(db_);
    for (const auto& b : model::select<model::TripContainer>(
             s, {.where = "trip_id = ? AND kind = 'block'", .params = {tripId},
                 .tail = "ORDER BY day_number, \"order\""})) {
      data.push_back(model::toJson(slotFromBlock(b)));
    }
  } catch (const std::exception& e) {
    log::error("failed to list trip slots", {{"error", e.what()}});
    throw http::HttpError(500, "failed to list slots", e.what()).withCode("LIST_FAILED");
  }
  json::object out;
  out["data"] = std::move(data);
  return Response::json(out);
}

Response TripSlotHandler::update(Request& req) {
  const std::string tripId = req.param("tripId");
  const std::string slotId = req.param("slotId");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  auto trip = loadTrip(db_, tripId);
  if (!trip) return tripNotFound();
  if (!findBlock(db_, tripId, slotId)) return slotNotFound();
  auto body = parseSlotBody(req);
  if (!body) return invalidBody();
  if (body->day && !dayInTrip(*body->day, *trip)) return invalidDay();
  if (body->slotType && !isSlotType(*body->slotType)) return invalidSlotType();

  model::Changes changes;
  if (body->day) changes.emplace_back("day_number", *body->day);
  if (body->slotType) changes.emplace_back("slot_type", *body->slotType);
  if (body->startTime) changes.emplace_back("start_time", *body->startTime);
  if (body->endTime) changes.emplace_back("end_time", *body->endTime);
  if (body->order) changes.emplace_back("order", *body->order);
  std::optional<model::TripContainer> block;
  try {
    // Checked again under the trip's lock: a shortening may have removed the day meanwhile.
    db::Tx tx(db_);
    trips::lockTrip(tx, tripId, false);
    auto current = loadTrip(tx, tripId);
    if (!current) return tripNotFound();
    if (body->day && !dayInTrip(*body->day, *current)) return invalidDay();
    if (!changes.empty()) model::update<model::TripContainer>(tx, slotId, changes);
    block = blockContainer(tx, tripId, slotId);
    tx.commit();
  } catch (const std::exception& e) {
    log::error("failed to update trip slot", {{"error", e.what()}});
    throw http::HttpError(500, "failed to update slot", e.what()).withCode("UPDATE_FAILED");
  }
  if (!block) return slotNotFound();
  return Response::json(model::toJson(slotFromBlock(*block)));
}

Response TripSlotHandler::remove(Request& req) {
  const std::string tripId = req.param("tripId");
  const std::string slotId = req.param("slotId");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  auto block = findBlock(db_, tripId, slotId);
  if (!block) return slotNotFound();
  try {
    db::Tx tx(db_);
    trips::lockTrip(tx, tripId, false);
    const auto dayContainer = containerForDay(tx, tripId, dayOf(*block));
    if (!dayContainer) throw std::runtime_error("the block's day has no container");
    model::exec(tx,
                "UPDATE trip_stops SET container_id = ?, is_alternative = ? WHERE container_id = ?",
                {*dayContainer, false, slotId});
    model::exec(tx, "DELETE FROM trip_containers WHERE id = ?", {slotId});
    tx.commit();
  } catch (const std::exception& e) {
    log::error("failed to delete trip slot", {{"error", e.what()}});
    throw http::HttpError(500, "failed to delete slot", e.what()).withCode("DELETE_FAILED");
  }
  log::info("trip slot deleted", {{"slot_id", slotId}, {"trip_id", tripId}});
  return Response::noContent();
}

Response TripSlotHandler::addPlace(Request& req) {
  const std::string tripId = req.param("tripId");
  const std::string slotId = req.param("slotId");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  auto block = findBlock(db_, tripId, slotId);
  if (!block) return slotNotFound();
  std::string placeId;
  bool backup = false;
  try {
    const json::object body = req.jsonObject();
    placeId = bodyText(body, "place_id").value_or("");
    backup = bodyFlag(body, "is_backup");
  } catch (const http::HttpError&) {
    return invalidBody();
  }
  if (placeId.empty()) return Response::error(400, "place_id is required", "MISSING_PLACE_ID");

  std::optional<model::Place> place;
  std::optional<model::Trip> trip;
  {
    db::Session s(db_);
    if (crypto::isUuid(placeId)) place = model::findByID<model::Place>(s, placeId);
    if (!place) return placeNotFound();
    trip = loadTrip(s, tripId);
  }
  if (!trip) return tripNotFound();
  if (!trip->group_id || !place->group_id || *trip->group_id != *place->group_id) {
    return placeNotFound();
  }

  model::TripStop stop;
  try {
    db::Tx tx(db_);
    trips::lockTrip(tx, tripId, false);
    if (!blockContainer(tx, tripId, slotId)) return slotNotFound();
    auto existing = model::selectOne<model::TripStop>(
        tx, {.where = "container_id = ? AND place_id = ?", .params = {block->id, placeId},
             .tail = "ORDER BY \"order\""});
    if (existing) return Response::json(200, stopAsResponse(*existing, &*block));
    stop.trip_id = tripId;
    stop.container_id = block->id;
    stop.place_id = placeId;
    stop.order = nextOrderIn(tx, block->id);
    stop.is_alternative = backup;
    model::insert(tx, stop);
    tx.commit();
  } catch (const std::exception& e) {
    log::error("failed to add place to slot", {{"error", e.what()}});
    throw http::HttpError(500, "failed to add place to slot", e.what()).withCode("CREATE_FAILED");
  }
  log::info("place added to slot",
            {{"slot_id", slotId}, {"place_id", placeId}, {"is_backup", backup}});
  return Response::json(201, stopAsResponse(stop, &*block));
}

}  // namespace wl::handler
