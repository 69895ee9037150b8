// The trip-places API's writes: add, update (move between days and blocks), remove and
// reorder stops, mapping the older vocabulary (day number, slot id, backup) onto containers.
#include <boost/json.hpp>
#include <unordered_map>

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "handler/failure.hpp"
#include "http/body_fields.hpp"
#include "trips/itinerary.hpp"
#include "handler/trip.hpp"
#include "trips/trips.hpp"
#include "http/http_error.hpp"
#include "model/categories.hpp"
#include "model/place.hpp"

namespace wl::handler {

using trips::containerForDay;
using trips::kDayOutsideTrip;
using trips::blockContainer;
using trips::findContainer;
using trips::nextOrderIn;
using trips::findStop;
using trips::dayOf;
using trips::stopAsResponse;
using trips::loadTrip;
using http::bodyText;
using http::checkLength;
using http::bodyBool;
using http::bodyFlag;
using http::bodyInt32;

namespace json = boost::json;
using http::HttpError;
using http::Request;
using http::Response;

namespace {

// The day container of `day` (the shortlist for 0); a day outside the trip is the caller's fault.
std::string dayContainerOr400(model::Conn c, const std::string& tripId, long long day) {
  auto id = containerForDay(c, tripId, day);
  if (!id) throw HttpError(400, std::string(kDayOutsideTrip));
  return *id;
}

// Checks one arrival or departure place of a stop of `placeId`; throws its HttpError.
void validateAccessPlace(model::Conn c, const std::string& tripId, const std::string& placeId,
                         const std::string& accessId) {
  if (accessId == placeId) throw HttpError(400, "a stop cannot be its own access point");
  std::optional<model::Place> access;
  if (crypto::isUuid(accessId)) access = model::findByID<model::Place>(c, accessId);
  if (!access) throw HttpError(404, "access place not found");
  if (!model::isAccessPointCategory(access->category)) {
    throw HttpError(400,
                    "access_place_id must be a transport place (parking, train_station, "
                    "bus_stop, bike_station, car_rental)");
  }
  auto trip = loadTrip(c, tripId);
  if (!trip) throw HttpError(404, "trip not found");
  if (!trip->group_id || !access->group_id || *trip->group_id != *access->group_id) {
    throw HttpError(404, "access place not found");
  }
}

std::optional<Time> visitedAtOf(const json::value& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw HttpError(400, "invalid request body");
  auto t = parseTimestamp(v.get_string());
  if (!t) throw HttpError(400, "invalid request body");
  return t;
}

constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);

struct ReorderItem {
  std::string placeId;
  long long day = 0;
  long long order = 0;
};

std::vector<ReorderItem> reorderItems(const json::object& body) {
  auto it = body.find("items");
  std::vector<ReorderItem> items;
  if (it == body.end() || it->value().is_null()) return items;
  if (!it->value().is_array()) throw HttpError(400, "invalid request body");
  for (const auto& v : it->value().get_array()) {
    if (!v.is_object()) throw HttpError(400, "invalid request body");
    const auto& o = v.get_object();
    items.push_back({bodyText(o, "place_id").value_or(""), bodyInt32(o, "day_number").value_or(0),
                     bodyInt32(o, "order").value_or(0)});
  }
  return items;
}

}  // namespace

Response TripHandler::addPlace(Request& req) {
  const std::string tripId = req.param("id");
  model::TripStop stop;
  std::optional<model::TripContainer> container;
  try {
    // The access check, the lookups, the insert and the read-back of its container run in one
    // transaction on the writer's connection.
    db::Tx tx(db_);
    auth::RequireTripAccess(tx, req.identity, tripId, true);
    auto trip = loadTrip(tx, tripId);
    if (!trip) throw HttpError(404, "trip not found");
    const json::object body = req.jsonObject();
    const long long day = bodyInt32(body, "day_number").value_or(1);
    const long long order = bodyInt32(body, "order").value_or(0);
    const auto placeId = bodyText(body, "place_id").value_or("");
    const auto notes = bodyText(body, "personal_notes");
    const auto slotId = bodyText(body, "slot_id").value_or("");
    const bool backup = bodyFlag(body, "is_backup");
    const auto arrival = bodyText(body, "arrival_place_id").value_or("");
    const auto departure = bodyText(body, "departure_place_id").value_or("");
    checkLength("personal_notes", notes);

    if (day < 0) throw HttpError(400, "day_number cannot be negative");
    if (placeId.empty()) throw HttpError(400, "place_id is required");

    trips::lockTrip(tx, tripId, false);
    std::optional<model::Place> place;
    if (crypto::isUuid(placeId)) place = model::findByID<model::Place>(tx, placeId);
    if (!place || !place->group_id || !trip->group_id || *place->group_id != *trip->group_id) {
      throw HttpError(404, "place not found");
    }
    if (!arrival.empty()) validateAccessPlace(tx, tripId, placeId, arrival);
    if (!departure.empty()) validateAccessPlace(tx, tripId, placeId, departure);
    if (!slotId.empty()) {
      container = blockContainer(tx, tripId, slotId);
      if (!container) throw HttpError(404, "slot not found");
      stop.container_id = container->id;
    } else {
      stop.container_id = dayContainerOr400(tx, tripId, day);
      container = findContainer(tx, stop.container_id);
    }
    stop.trip_id = tripId;
    stop.place_id = placeId;
    stop.order = order;
    stop.is_alternative = backup;
    stop.personal_notes = notes.value_or("");
    if (!arrival.empty()) stop.arrival_place_id = arrival;
    if (!departure.empty()) stop.departure_place_id = departure;
    model::insert(tx, stop);
    tx.commit();
  } catch (...) {
    failConflictOr500("place already in trip or failed to add", "failed to add trip place");
  }
  return Response::json(201, stopAsResponse(stop, container ? &*container : nullptr));
}

Response TripHandler::updatePlace(Request& req) {
  const std::string tripId = req.param("id");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  std::optional<model::TripStop> stop;
  {
    db::Session s(db_);
    stop = findStop(s, tripId, req.param("placeId"));
  }
  if (!stop) throw HttpError(404, "trip place not found");
  const json::object body = req.jsonObject();
  const auto day = bodyInt32(body, "day_number");
  const auto order = bodyInt32(body, "order");
  const auto notes = bodyText(body, "personal_notes");
  const auto slotId = bodyText(body, "slot_id");
  const auto backup = bodyBool(body, "is_backup");
  const auto arrival = bodyText(body, "arrival_place_id");
  const auto departure = bodyText(body, "departure_place_id");
  checkLength("personal_notes", notes);

  model::Changes changes;
  if (order) changes.emplace_back("order", *order);
  if (notes) changes.emplace_back("personal_notes", *notes);
  if (auto it = body.find("visited_at"); it != body.end()) {
    changes.emplace_back("visited_at", visitedAtOf(it->value()));
  }
  if (backup) changes.emplace_back("is_alternative", *backup);

  try {
    db::Tx tx(db_);
    trips::lockTrip(tx, tripId, false);
    for (const auto& [column, value] :
         {std::pair{"arrival_place_id", &arrival}, std::pair{"departure_place_id", &departure}}) {
      if (!*value) continue;
      if ((*value)->empty()) {
        changes.emplace_back(column, nullptr);
      } else {
        validateAccessPlace(tx, tripId, stop->place_id, **value);
        changes.emplace_back(column, **value);
      }
    }
    auto current = findContainer(tx, stop->container_id);
    if (!current) throw std::runtime_error("container of stop " + stop->id + " not found");
    const long long currentDay = dayOf(*current);
    std::string target = current->id;
    if (slotId && !slotId->empty()) {
      auto block = blockContainer(tx, tripId, *slotId);
      if (!block) throw HttpError(404, "slot not found");
      target = block->id;
    } else if (slotId) {
      target = dayContainerOr400(tx, tripId, day.value_or(currentDay));
    } else if (day && *day != currentDay) {
      target = dayContainerOr400(tx, tripId, *day);
    }
    if (target != current->id) {
      changes.emplace_back("container_id", target);
      if (!order) changes.emplace_back("order", nextOrderIn(tx, target));
    }
    if (!changes.empty()) model::update<model::TripStop>(tx, stop->id, changes);
    tx.commit();
  } catch (...) {
    http::failWith(500, "failed to update trip place");
  }

  db::Session s(db_);
  auto saved = model::findByID<model::TripStop>(s, stop->id);
  if (!saved) throw HttpError(404, "trip place not found");
  auto container = findContainer(s, saved->container_id);
  return Response::json(stopAsResponse(*saved, container ? &*container : nullptr));
}

Response TripHandler::deletePlace(Request& req) {
  const std::string tripId = req.param("id");
  const std::string ref = req.param("placeId");
  try {
    // The check and the delete share one transaction (and its group commit). A stop id
    // names one stop; otherwise the reference is a place, and every stop of it goes.
    db::Tx tx(db_);
    auth::RequireTripAccess(tx, req.identity, tripId, true);
    if (!crypto::isUuid(ref)) throw HttpError(404, "trip place not found");
    long long removed =
        model::exec(tx, "DELETE FROM trip_stops WHERE trip_id = ? AND id = ?", {tripId, ref});
    if (removed == 0) {
      removed = model::exec(tx, "DELETE FROM trip_stops WHERE trip_id = ? AND place_id = ?",
                            {tripId, ref});
    }
    if (removed == 0) throw HttpError(404, "trip place not found");
    tx.commit();
  } catch (...) {
    http::failWith(500, "failed to remove trip place");
  }
  return Response::noContent();
}

Response TripHandler::reorderPlaces(Request& req) {
  const std::string tripId = req.param("id");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  const auto requested = reorderItems(req.jsonObject());
  if (requested.empty()) throw HttpError(400, "items is required");
  // Only places of the trip matter, and only the last word on each: the work done under the
  // write lock grows with the trip, however long the request.
  std::vector<ReorderItem> items;
  try {
    db::Session s(db_);
    std::unordered_map<std::string, std::size_t> slot;
    model::queryRows(s, "SELECT DISTINCT place_id FROM trip_stops WHERE trip_id = ?", {tripId},
                     [&](const soci::row& r) { slot.emplace(model::getText(r, 0), kNoItem); });
    for (const auto& item : requested) {
      auto it = slot.find(item.placeId);
      if (it == slot.end()) continue;
      if (it->second == kNoItem) {
        it->second = items.size();
        items.push_back(item);
      } else {
        items[it->second] = item;
      }
    }
  } catch (...) {
    http::failWith(500, "failed to reorder places");
  }

  try {
    db::Tx tx(db_);
    trips::lockTrip(tx, tripId, false);
    for (const auto& item : items) {
      std::vector<std::string> moving;
      bool any = false;
      model::queryRows(tx,
                       "SELECT s.id, c.id, c.day_number FROM trip_stops s "
                       "LEFT JOIN trip_containers c ON c.id = s.container_id "
                       "WHERE s.trip_id = ? AND s.place_id = ?",
                       {tripId, item.placeId}, [&](const soci::row& r) {
                         any = true;
                         if (!model::getOptText(r, 1)) {
                           throw std::runtime_error("container of stop " + model::getText(r, 0) +
                                                    " not found");
                         }
                         if (model::getOptInt(r, 2).value_or(0) != item.day) {
                           moving.push_back(model::getText(r, 0));
                         }
                       });
      if (!any) continue;
      model::exec(tx, "UPDATE trip_stops SET \"order\" = ? WHERE trip_id = ? AND place_id = ?",
                  {item.order, tripId, item.placeId});
      if (moving.empty()) continue;
      const std::string target = dayContainerOr400(tx, tripId, item.day);
      model::Params params{target};
      const std::string ids = model::inList(moving, params);
      model::exec(tx, "UPDATE trip_stops SET container_id = ? WHERE id IN (" + ids + ")", params);
    }
    tx.commit();
  } catch (...) {
    http::failWith(500, "failed to reorder places");
  }
  json::object out;
  out["message"] = "reordered";
  return Response::json(out);
}

}  // namespace wl::handler
