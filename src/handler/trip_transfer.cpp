// A trip as one JSON document (export and import), and as calendar and map files: the
// document is read here into the import's rows; the work is in trips/trip_export.hpp.
#include <boost/json.hpp>
#include <cstdio>

#include "core/text.hpp"
#include "handler/coordinates.hpp"
#include "handler/trip_error.hpp"
#include "handler/trip_transfer.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "trips/trip_dates.hpp"
#include "trips/trip_export.hpp"
#include "trips/trips.hpp"

namespace wl::handler {

namespace json = boost::json;
using http::bodyText;
using http::HttpError;
using http::Request;
using http::Response;

namespace {

// The parsed tree of an import document within the upload limit. A realistic document takes
// about 2.5 times its text (measured on exports of places with notes and metadata), so a
// 100 MiB one fits; a pathological one (a long list of tiny values, up to 25 times its text) is
// refused with 413 rather than taking gigabytes.
constexpr std::size_t kImportJsonMemoryBytes = std::size_t{512} << 20;

// Declared [[noreturn]] so that a caller can write `if (!t) invalid();` and go on to use `t` with
// no return of its own.
[[noreturn]] void invalid() { throw HttpError(400, "invalid request body"); }

// The list under `key` (absent and null: empty); every element must be an object.
std::vector<const json::object*> objectList(const json::object& doc, std::string_view key) {
  // The pointers lead into `doc` itself, so no element is copied here. They hold only while the
  // caller keeps `doc` alive and unchanged. Elements keep their order in the document.
  std::vector<const json::object*> out;
  auto it = doc.find(key);
  if (it == doc.end() || it->value().is_null()) return out;
  if (!it->value().is_array()) invalid();
  for (const auto& v : it->value().get_array()) {
    if (!v.is_object()) invalid();
    out.push_back(&v.get_object());
  }
  return out;
}

// A missing or empty text means no time. Text that parseTimestamp cannot read refuses the whole
// document with a 400, so a damaged time is never silently imported as "not visited".
std::optional<Time> timeField(const json::object& o, std::string_view key) {
  auto text = bodyText(o, key);
  if (!text || text->empty()) return std::nullopt;
  auto t = parseTimestamp(*text);
  if (!t) invalid();
  return t;
}

// Works like timeField, but the text goes through trips::parseTripDate, so a trip's start and end
// follow the date rules of the trip code rather than those of timestamps.
std::optional<Time> dateField(const json::object& o, std::string_view key) {
  auto text = bodyText(o, key);
  if (!text || text->empty()) return std::nullopt;
  auto t = trips::parseTripDate(*text);
  if (!t) invalid();
  return t;
}

// Makes "" the same as an absent value. It is used for optional references such as `slot_id`,
// where an empty text would otherwise pass as the id of some row.
std::optional<std::string> nonEmpty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

// Missing texts become "" and missing coordinates 0, while `rating` and `photo_url` stay optional,
// so "not given" remains distinct from 0 or "". A field of the wrong kind is left to the body
// readers to refuse.
model::Place readPlace(const json::object& o) {
  model::Place p;
  p.id = bodyText(o, "id").value_or("");
  p.name = bodyText(o, "name").value_or("");
  p.lat = http::bodyNumber(o, "lat").value_or(0);
  p.lng = http::bodyNumber(o, "lng").value_or(0);
  // Runs after the defaults are in, so a place without `lat` is checked as latitude 0.
  requireValidCoordinates(p.lat, p.lng);
  p.category = bodyText(o, "category").value_or("");
  p.country = bodyText(o, "country").value_or("");
  p.city = bodyText(o, "city").value_or("");
  p.address = bodyText(o, "address").value_or("");
  p.notes = bodyText(o, "notes").value_or("");
  p.metadata = http::bodyObject(o, "metadata").value_or(model::JSON{});
  p.google_maps_url = bodyText(o, "google_maps_url").value_or("");
  // An empty Google id is turned into no id, whereas an empty `photo_url` on the next line is kept
  // as "".
  p.google_place_id = nonEmpty(bodyText(o, "google_place_id"));
  p.photo_url = bodyText(o, "photo_url");
  p.rating = http::bodyNumber(o, "rating");
  p.status = bodyText(o, "status").value_or("");
  p.source = bodyText(o, "source").value_or("");
  return p;
}

// The start and end times stay plain text here; unlike `visited_at` of a stop, they are not
// parsed, so odd text does not end the import at this step.
model::TripSlot readSlot(const json::object& o) {
  model::TripSlot s;
  s.id = bodyText(o, "id").value_or("");
  s.day_number = http::bodyInt32(o, "day_number").value_or(0);
  s.slot_type = bodyText(o, "slot_type").value_or("");
  s.start_time = bodyText(o, "start_time").value_or("");
  s.end_time = bodyText(o, "end_time").value_or("");
  s.order = http::bodyInt32(o, "order").value_or(0);
  return s;
}

// The ids are copied as the document gives them. This function sees one stop alone, so it cannot
// tell whether `place_id` or `slot_id` names a row in the other lists.
model::TripPlace readTripPlace(const json::object& o) {
  model::TripPlace p;
  p.place_id = bodyText(o, "place_id").value_or("");
  p.slot_id = nonEmpty(bodyText(o, "slot_id"));
  p.day_number = http::bodyInt32(o, "day_number").value_or(0);
  p.order = http::bodyInt32(o, "order").value_or(0);
  p.is_backup = http::bodyFlag(o, "is_backup");
  p.personal_notes = bodyText(o, "personal_notes").value_or("");
  p.transit_from_prev = http::bodyObject(o, "transit_from_prev").value_or(model::JSON{});
  p.transit_mode_override = bodyText(o, "transit_mode_override");
  p.arrival_place_id = nonEmpty(bodyText(o, "arrival_place_id"));
  p.departure_place_id = nonEmpty(bodyText(o, "departure_place_id"));
  p.visited_at = timeField(o, "visited_at");
  return p;
}

// The document's rows; the 400s of a document that cannot be read, in the order the checks
// run, and the 413 of one beyond `limits`.
trips::ImportDocument readDocument(const json::object& doc, const ImportLimits& limits) {
  // Comes before every other check, so a document in a newer format is answered with advice to
  // update rather than with a complaint about some field. A document without a version goes on.
  // The text stays within 256 bytes even with two 19-digit numbers.
  if (auto v = http::bodyInteger(doc, "version"); v && *v >= 2) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "this trip was exported from a newer version of Wandeloom (payload version "
                  "%lld, this server supports up to %lld) — update this backend before "
                  "importing it",
                  *v, trips::kTransferVersion);
    throw HttpError(400, buf);
  }
  const auto header = http::bodyObject(doc, "trip");
  // A missing trip object and a blank title get the same answer. Trimming serves the test only: "
  // " is refused, while " Rome " passes and is stored with its spaces.
  if (!header || trimSpace(bodyText(*header, "title").value_or("")).empty()) {
    throw HttpError(400, "trip title is required");
  }
  trips::ImportDocument out;
  // The dereference relies on the check above, which has already refused a header without a title.
  out.trip.title = *bodyText(*header, "title");
  out.trip.destination = bodyText(*header, "destination").value_or("");
  out.trip.start_date = dateField(*header, "start_date");
  out.trip.end_date = dateField(*header, "end_date");
  out.trip.status = bodyText(*header, "status").value_or("");
  out.trip.uid = bodyText(*header, "uid").value_or("");
  out.trip.origin_server_id = bodyText(*header, "origin_server_id").value_or("");
  // All three lists are gathered and counted before a single row is built, so an oversized
  // document costs only pointers before its 413. A list of the wrong shape is reported first, as
  // 400. A count equal to its limit still passes.
  const auto places = objectList(doc, "places");
  const auto slots = objectList(doc, "slots");
  const auto tripPlaces = objectList(doc, "trip_places");
  if (places.size() > limits.places || tripPlaces.size() > limits.stops ||
      slots.size() > limits.slots) {
    throw HttpError(413, importTooLargeMessage(limits));
  }
  out.places.reserve(places.size());
  for (const auto* o : places) out.places.push_back(readPlace(*o));
  out.slots.reserve(slots.size());
  for (const auto* o : slots) out.slots.push_back(readSlot(*o));
  out.tripPlaces.reserve(tripPlaces.size());
  for (const auto* o : tripPlaces) out.tripPlaces.push_back(readTripPlace(*o));
  return out;
}

// Only `file.body` is moved out on the first line, so `file.fileName` is still whole when the
// header is built. The attachment header makes a browser save the answer instead of showing it.
Response fileAnswer(std::string contentType, trips::ExportFile file) {
  Response res = Response::bytes(200, std::move(contentType), std::move(file.body));
  res.setHeader("Content-Disposition", "attachment; filename=\"" + file.fileName + "\"");
  return res;
}

}  // namespace

// The operation already returns finished JSON text, which is moved into the answer without being
// parsed or built again.
Response TripTransferHandler::exportTrip(Request& req) {
  auto text = orThrow(trips::exportDocument(db_, req.identity, req.param("id")));
  return Response::bytes(200, "application/json", std::move(text));
}

// Reads the whole document into rows first and only then starts the import, so an unreadable or
// oversized one is refused before importDocument is called.
Response TripTransferHandler::importTrip(Request& req) {
  trips::ImportDocument doc;
  std::string groupId;
  {
    // The block ends the life of the parsed tree, which may take up to 512 MiB, before the import
    // begins. What is needed later has to be read into `doc` or `groupId` inside it.
    const json::object body = req.jsonObject("invalid request body", kImportJsonMemoryBytes);
    doc = readDocument(body, importLimits_);
    groupId = bodyText(body, "group_id").value_or("");
  }
  // The group in the body wins over the one in the query; an empty text in the body counts as
  // none.
  if (groupId.empty()) groupId = req.queryOr("group_id");
  // The callback lets the import ask whether the client is still connected. It holds `req` by
  // reference, so it must not be kept beyond this call.
  const auto done = orThrow(trips::importDocument(db_, req.identity, std::move(doc), std::move(groupId),
                                                  clock_.now(), [&] { return req.clientGone(); }));
  json::object o;
  o["dates_assigned"] = done.datesAssigned;
  o["id"] = done.result.id;
  o["places_reused"] = done.result.places_reused;
  o["places_total"] = done.result.places_total;
  return Response::json(201, o);
}

// The body is calendar text rather than JSON, so it goes out through fileAnswer under the file
// name the operation chose.
Response TripTransferHandler::exportCalendar(Request& req) {
  auto file = orThrow(trips::exportCalendar(db_, req.identity, req.param("id")));
  return fileAnswer("text/calendar; charset=utf-8", std::move(file));
}

Response TripTransferHandler::exportGpx(Request& req) {
  auto file = orThrow(trips::exportGpx(db_, req.identity, req.param("id")));
  return fileAnswer("application/gpx+xml", std::move(file));
}

}  // namespace wl::handler
