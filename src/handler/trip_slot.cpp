/*
 * Serves the slots API on top of trip blocks. Each handler calls one block operation in trips::
 * and converts the blocks it gets back with slotFromBlock. A malformed body does not throw: the
 * readers return nullopt, which goes into the operation, so the operation decides how that ranks
 * against its other errors. Failed results go through errorAnswer, which picks the form of the
 * answer.
 */
#include "handler/trip_slot.hpp"

#include <boost/json.hpp>

#include "handler/trip_error.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "trips/blocks.hpp"
#include "trips/itinerary.hpp"

namespace wl::handler {

using http::bodyInt32;
using http::bodyText;
using http::checkLength;

namespace json = boost::json;
using http::Request;
using http::Response;

namespace {

// The slots API's own code for an error whose status the operation fixed; empty for the rest,
// which go through the common error body.
std::string_view slotCode(const Error& e) {
  // Matched on the exact message text, so rewording a message in an operation without changing it
  // here drops its code and sends it to the common error body. Two different failures share
  // CREATE_FAILED.
  static const std::pair<std::string_view, std::string_view> kCodes[] = {
      {"trip not found", "TRIP_NOT_FOUND"},
      {"slot not found", "SLOT_NOT_FOUND"},
      {"place not found", "PLACE_NOT_FOUND"},
      {"invalid request body", "INVALID_BODY"},
      {"day_number is outside the trip's dates", "INVALID_DAY_NUMBER"},
      {"invalid slot_type", "INVALID_SLOT_TYPE"},
      {"slot_type is required", "MISSING_SLOT_TYPE"},
      {"place_id is required", "MISSING_PLACE_ID"},
      {"failed to create slot", "CREATE_FAILED"},
      {"failed to list slots", "LIST_FAILED"},
      {"failed to update slot", "UPDATE_FAILED"},
      {"failed to delete slot", "DELETE_FAILED"},
      {"failed to add place to slot", "CREATE_FAILED"},
  };
  // A status of 0 means the operation fixed none, so no code applies even if the message is in the
  // table.
  if (e.status == 0) return {};
  for (const auto& [message, code] : kCodes) {
    if (e.message == message) return code;
  }
  return {};
}

// The answer to an error: its own code where the slots API has one, answered directly below
// 500; a failure goes through the error handler (and its log) with its code.
Response errorAnswer(const Error& e) {
  // Three ways out: without a code, throwError raises the common error and does not return; a
  // coded 500 such as "failed to list slots" is thrown with its cause and LIST_FAILED; a coded 404
  // such as "slot not found" is returned directly with SLOT_NOT_FOUND.
  const auto code = slotCode(e);
  if (code.empty()) throwError(e);
  if (e.status >= 500) throw http::HttpError(e.status, e.message, e.cause).withCode(std::string(code));
  return Response::error(e.status, e.message, code);
}

// The slot fields of a create or update body; nullopt when the body is malformed.
std::optional<trips::BlockFields> blockFieldsOf(const Request& req) {
  try {
    const json::object body = req.jsonObject();
    // Filled by position, so the order must match the declaration of trips::BlockFields. Fields
    // left out stay unset, which lets create and update share this reader.
    trips::BlockFields b{bodyInt32(body, "day_number"), bodyText(body, "slot_type"), bodyText(body, "start_time"),
                         bodyText(body, "end_time"), bodyInt32(body, "order")};
    checkLength("start_time", b.startTime);
    checkLength("end_time", b.endTime);
    checkLength("slot_type", b.slotType);
    return b;
  } catch (const http::HttpError&) {
    // Only HttpError counts as a malformed body; other exceptions pass through.
    return std::nullopt;
  }
}

// Keeps two cases apart: a malformed body gives nullopt, while a readable one without place_id
// gives an empty id, so the operation can answer each with its own error.
std::optional<trips::BlockPlace> blockPlaceOf(const Request& req) {
  try {
    const json::object body = req.jsonObject();
    return trips::BlockPlace{bodyText(body, "place_id").value_or(""), http::bodyFlag(body, "is_backup")};
  } catch (const http::HttpError&) {
    return std::nullopt;
  }
}

}  // namespace

Response TripSlotHandler::create(Request& req) {
  auto block = trips::createBlock(db_, req.identity, req.param("tripId"), blockFieldsOf(req));
  if (!block) return errorAnswer(block.error());
  return Response::json(201, model::toJson(trips::slotFromBlock(*block)));
}

Response TripSlotHandler::list(Request& req) {
  auto blocks = trips::listBlocks(db_, req.identity, req.param("tripId"));
  if (!blocks) return errorAnswer(blocks.error());
  json::array data;
  for (const auto& b : *blocks) data.push_back(model::toJson(trips::slotFromBlock(b)));
  json::object out;
  out["data"] = std::move(data);
  return Response::json(out);
}

Response TripSlotHandler::update(Request& req) {
  auto block = trips::changeBlock(db_, req.identity, req.param("tripId"), req.param("slotId"), blockFieldsOf(req));
  if (!block) return errorAnswer(block.error());
  return Response::json(model::toJson(trips::slotFromBlock(*block)));
}

Response TripSlotHandler::remove(Request& req) {
  auto done = trips::removeBlock(db_, req.identity, req.param("tripId"), req.param("slotId"));
  if (!done) return errorAnswer(done.error());
  return Response::noContent();
}

Response TripSlotHandler::addPlace(Request& req) {
  auto added = trips::addStopToBlock(db_, req.identity, req.param("tripId"), req.param("slotId"), blockPlaceOf(req));
  if (!added) return errorAnswer(added.error());
  const auto& placed = added->placed;
  // Answers 201 when the call created the stop and 200 when it did not. The container is
  // dereferenced without a test, so a successful addStopToBlock must have set it; `&*` turns it
  // into the plain pointer stopAsResponse takes.
  return Response::json(added->created ? 201 : 200, trips::stopAsResponse(placed.stop, &*placed.container));
}

}  // namespace wl::handler
