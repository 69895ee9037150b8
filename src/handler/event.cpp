/*
 * Translates between HTTP and the event operations: query parameters and bodies become EventQuery
 * or EventInput values, an operation runs on them, and its result is rendered as JSON. Create and
 * update share one body reader, so they accept the same keys under the same checks. Malformed
 * input is thrown as a 400 on the spot, and failures of the operations go through orFail. Matching
 * and adding to a trip also pass on the caller's identity, which the other operations do not
 * receive.
 */
#include "handler/event.hpp"

#include <algorithm>
#include <boost/json.hpp>

#include "events/events.hpp"
#include "handler/coordinates.hpp"
#include "handler/error_answer.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "http/query_params.hpp"
#include "model/event.hpp"

namespace wl::handler {

namespace json = boost::json;
using http::HttpError;
using http::Request;
using http::Response;

namespace {

// Caps both page and limit. Even with both at the cap their product is 10^18, below the signed
// 64-bit maximum of about 9.2 * 10^18, so multiplying them into a row offset cannot overflow.
constexpr long long kMaxPage = 1000000000;

// Gives nullopt when the key holds no text. Text that parseTimestamp cannot read is a 400, so a
// mistyped time is not mistaken for an absent one.
std::optional<Time> bodyTime(const json::object& body, std::string_view key) {
  auto text = http::bodyText(body, key);
  if (!text) return std::nullopt;
  auto t = parseTimestamp(*text);
  if (!t) throw HttpError(400, "invalid request body");
  return t;
}

// The body keys of an event, each type and length checked in turn, then the position.
events::EventInput readEventInput(const Request& req) {
  const json::object body = req.jsonObject();
  events::EventInput in;
  // The first pair is spelled out because the list's element type is deduced from it; the later
  // braces only convert to that type. Each key is checked right after it is read, so the first bad
  // key in this order decides the error.
  for (auto [key, field] : {std::pair{"name", &in.name}, {"description", &in.description},
                            {"venue", &in.venue}, {"image_url", &in.image_url},
                            {"category", &in.category}, {"source_url", &in.source_url}}) {
    *field = http::bodyText(body, key);
    http::checkLength(key, *field);
  }
  in.start_time = bodyTime(body, "start_time");
  in.end_time = bodyTime(body, "end_time");
  in.lat = http::bodyNumber(body, "lat");
  in.lng = http::bodyNumber(body, "lng");
  requireValidCoordinates(in.lat, in.lng);
  return in;
}

json::object matchJson(const events::Match& m) {
  json::object o;
  o["event"] = model::toJson(m.event);
  o["distance_m"] = m.distance_m;
  o["nearest_place_name"] = m.nearest_place_name;
  // A match without a day gets an explicit null, so the key is present in each match.
  o["day_number"] = m.day_number ? json::value(*m.day_number) : json::value(nullptr);
  o["score"] = m.score;
  return o;
}

// Accepts exactly these six spellings. Anything else, such as "yes" or "tRUE", counts as false and
// raises no error.
bool queryTrue(const Request& req, std::string_view name) {
  const std::string v = req.queryOr(name);
  return v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True";
}

}  // namespace

Response EventHandler::list(Request& req) {
  events::EventQuery query;
  query.page = std::min(http::queryInt(req, "page", 1), kMaxPage);
  query.limit = std::min(http::queryInt(req, "limit", 20), kMaxPage);
  query.category = req.queryOr("category");
  // Without the flag startsAfter keeps its default. The bound comes from the injected clock, so
  // the handler's idea of "now" can be controlled from outside.
  if (queryTrue(req, "upcoming")) query.startsAfter = clock_.now();
  const events::EventPage page = orFail(events::listEvents(db_, query));
  json::object o;
  o["data"] = model::toJson(page.events);
  o["limit"] = query.limit;
  o["page"] = query.page;
  o["total"] = page.total;
  return Response::json(o);
}

Response EventHandler::create(Request& req) {
  const events::Saved saved = orFail(events::createEvent(db_, readEventInput(req)));
  // An upsert that found an existing event answers 200 with that event; 201 is kept for a new one.
  return Response::json(saved.created ? 201 : 200, model::toJson(saved.event));
}

Response EventHandler::update(Request& req) {
  const std::string id = req.param("id");
  orFail(events::getEvent(db_, id));  // a missing event is answered before the body is read
  return Response::json(model::toJson(orFail(events::updateEvent(db_, id, readEventInput(req)))));
}

Response EventHandler::remove(Request& req) {
  orFail(events::deleteEvent(db_, req.param("id")));
  return Response::noContent();
}

Response EventHandler::listMatches(Request& req) {
  const std::string tripId = req.queryOr("trip_id");
  // Refused before the database is touched.
  if (tripId.empty()) throw HttpError(400, "trip_id is required");
  const double radius = http::queryDouble(req, "radius", events::kDefaultRadiusMeters);
  const auto matches = orFail(events::tripMatches(db_, req.identity, tripId, radius));
  json::array data;
  for (const auto& m : matches) data.push_back(matchJson(m));
  json::object o;
  o["data"] = std::move(data);
  o["total"] = matches.size();
  return Response::json(o);
}

Response EventHandler::addToTrip(Request& req) {
  const json::object body = req.jsonObject();
  const std::string tripId = http::bodyText(body, "trip_id").value_or("");
  const auto day = http::bodyInt32(body, "day_number");
  // value_or has already folded a missing trip_id into "", so missing and empty get the same 400.
  // The day stays optional and reaches addToTrip unset when the body gives none.
  if (tripId.empty()) throw HttpError(400, "trip_id is required");
  const events::AddedToTrip added = orFail(events::addToTrip(db_, req.identity, req.param("id"), tripId, day));
  json::object o;
  o["day_number"] = added.day_number;
  o["place_id"] = added.place_id;
  o["slot_id"] = added.slot_id;
  o["trip_place_id"] = added.trip_place_id;
  return Response::json(o);
}

}  // namespace wl::handler
