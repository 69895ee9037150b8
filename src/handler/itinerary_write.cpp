// The trip-places API's writes: add, update (move between days and blocks), remove and reorder
// stops. Each reads its body into the operation's input, calls it and renders the stop.
#include <boost/json.hpp>

#include "handler/trip_itinerary.hpp"
#include "handler/trip_error.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "trips/itinerary.hpp"
#include "trips/stops.hpp"
#include "trips/trip_access.hpp"

namespace wl::handler {

using http::bodyBool;
using http::bodyFlag;
using http::bodyInt32;
using http::bodyText;
using http::checkLength;

namespace json = boost::json;
using http::HttpError;
using http::Request;
using http::Response;

namespace {

// Fills in what the body leaves out: {"place_id": "p1"} becomes day 1, order 0, with "" for the
// slot, arrival and departure ids. Notes have no default and stay optional.
trips::NewStop newStopOf(const json::object& body) {
  trips::NewStop in;
  in.day = bodyInt32(body, "day_number").value_or(1);
  in.order = bodyInt32(body, "order").value_or(0);
  in.placeId = bodyText(body, "place_id").value_or("");
  in.notes = bodyText(body, "personal_notes");
  in.slotId = bodyText(body, "slot_id").value_or("");
  in.backup = bodyFlag(body, "is_backup");
  in.arrivalPlaceId = bodyText(body, "arrival_place_id").value_or("");
  in.departurePlaceId = bodyText(body, "departure_place_id").value_or("");
  // Runs after the other keys are read, so an error thrown while reading any of them is reported
  // before overlong notes.
  checkLength("personal_notes", in.notes);
  return in;
}

// JSON null gives an empty time, while a value that is not text or not a readable timestamp is a
// 400. The caller handles an absent key itself.
std::optional<Time> visitedAtOf(const json::value& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw HttpError(400, "invalid request body");
  auto t = parseTimestamp(v.get_string());
  if (!t) throw HttpError(400, "invalid request body");
  return t;
}

// Unlike newStopOf, this puts no defaults in place of absent keys, so {"order": 2} carries an
// order and no day. Adding a value_or here would make each partial update overwrite fields the
// client did not mention.
trips::StopChange stopChangeOf(const json::object& body) {
  trips::StopChange in;
  in.day = bodyInt32(body, "day_number");
  in.order = bodyInt32(body, "order");
  in.notes = bodyText(body, "personal_notes");
  in.slotId = bodyText(body, "slot_id");
  in.backup = bodyBool(body, "is_backup");
  in.arrivalPlaceId = bodyText(body, "arrival_place_id");
  in.departurePlaceId = bodyText(body, "departure_place_id");
  checkLength("personal_notes", in.notes);
  // Looked up by hand to keep absent and null apart: an absent key leaves visitedAt unassigned,
  // and null assigns the empty result of visitedAtOf.
  if (auto it = body.find("visited_at"); it != body.end()) in.visitedAt = visitedAtOf(it->value());
  return in;
}

// Absent or null items give an empty list, but one entry that is not an object refuses the whole
// request. The day defaults to 0 here, not to 1 as in newStopOf: {"place_id": "a", "order": 2}
// becomes {"a", 0, 2}.
std::vector<trips::PlaceOrder> placeOrdersOf(const json::object& body) {
  auto it = body.find("items");
  std::vector<trips::PlaceOrder> items;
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

Response stopAnswer(int status, const trips::PlacedStop& placed) {
  // The container is optional, so it is passed as a pointer that is null when the stop has none.
  // The pointer refers into placed, which outlives the call.
  return Response::json(status, trips::stopAsResponse(placed.stop, placed.container ? &*placed.container : nullptr));
}

}  // namespace

Response ItineraryHandler::addPlace(Request& req) {
  const std::string tripId = req.param("id");
  // Parsing and the access check are handed over as callables, so neither has run when
  // parseChecked starts and it settles how a bad body and a refused caller rank. The other two
  // handlers with a body rely on it in the same way.
  const auto in = parseChecked([&] { return newStopOf(req.jsonObject()); },
                               [&] { return trips::checkTripEdit(db_, req.identity, tripId); });
  return stopAnswer(201, orThrow(trips::addStop(db_, req.identity, tripId, in)));
}

Response ItineraryHandler::updatePlace(Request& req) {
  const std::string tripId = req.param("id");
  const std::string ref = req.param("placeId");
  // The check and changeStop below get the same trip id and ref, so the stop that was checked is
  // the one that is changed.
  const auto in = parseChecked([&] { return stopChangeOf(req.jsonObject()); },
                               [&] { return trips::checkStopEdit(db_, req.identity, tripId, ref); });
  return stopAnswer(200, orThrow(trips::changeStop(db_, req.identity, tripId, ref, in)));
}

Response ItineraryHandler::deletePlace(Request& req) {
  // There is no body to weigh against an access check, so removeStop's own result is the only
  // source of errors here.
  orThrow(trips::removeStop(db_, req.identity, req.param("id"), req.param("placeId")));
  return Response::noContent();
}

Response ItineraryHandler::reorderPlaces(Request& req) {
  const std::string tripId = req.param("id");
  const auto wishes = parseChecked([&] { return placeOrdersOf(req.jsonObject()); },
                                   [&] { return trips::checkAccess(db_, req.identity, tripId, true); });
  // An empty list of wishes is passed on like any other. The answer only confirms the call, so a
  // client that needs the resulting order has to read the stops again.
  orThrow(trips::reorderStops(db_, req.identity, tripId, wishes));
  json::object out;
  out["message"] = "reordered";
  return Response::json(out);
}

}  // namespace wl::handler
