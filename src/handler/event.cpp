#include "handler/event.hpp"

#include <algorithm>
#include <boost/json.hpp>

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "db/errors.hpp"
#include "events/event_logic.hpp"
#include "handler/coordinates.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "http/query_params.hpp"
#include "model/event.hpp"
#include "trips/trips.hpp"

namespace wl::handler {

namespace json = boost::json;
using http::HttpError;
using http::Request;
using http::Response;

namespace {

constexpr long long kMaxPage = 1000000000;
constexpr const char* kEventNotFound = "event not found";

// The body keys of an event; each is nullopt when absent or null.
struct EventInput {
  std::optional<std::string> name, description, venue, image_url, category, source_url;
  std::optional<Time> start_time, end_time;
  std::optional<double> lat, lng;
};

std::optional<Time> bodyTime(const json::object& body, std::string_view key) {
  auto text = http::bodyText(body, key);
  if (!text) return std::nullopt;
  auto t = parseTimestamp(*text);
  if (!t) throw HttpError(400, "invalid request body");
  return t;
}

EventInput readEventInput(const Request& req) {
  const json::object body = req.jsonObject();
  EventInput in;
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

// Writes the input over every field of `e` (absent ones clear it); the position only when both
// coordinates are given, else none.
void overwrite(model::Event& e, const EventInput& in) {
  e.name = in.name.value_or("");
  e.description = in.description.value_or("");
  e.venue = in.venue.value_or("");
  e.image_url = in.image_url.value_or("");
  e.category = in.category.value_or("");
  e.start_time = in.start_time;
  e.end_time = in.end_time;
  e.raw_data = model::JSON{};
  e.lat = in.lat && in.lng ? *in.lat : 0;
  e.lng = in.lat && in.lng ? *in.lng : 0;
}

std::optional<model::Event> findBySource(model::Conn c, const std::string& sourceUrl) {
  return model::selectOne<model::Event>(c, {.where = "source_url = ?", .params = {sourceUrl}});
}

// The event of that source rewritten from the input; nullopt when no event has the source.
std::optional<model::Event> upsertExisting(db::Database& db, const EventInput& in) {
  db::Tx tx(db);
  auto existing = findBySource(tx, *in.source_url);
  if (!existing) return std::nullopt;
  overwrite(*existing, in);
  model::save(tx, *existing);
  tx.commit();
  return existing;
}

json::object matchJson(const events::Match& m) {
  json::object o;
  o["event"] = model::toJson(m.event);
  o["distance_m"] = m.distance_m;
  o["nearest_place_name"] = m.nearest_place_name;
  o["day_number"] = m.day_number ? json::value(*m.day_number) : json::value(nullptr);
  o["score"] = m.score;
  return o;
}

bool queryTrue(const Request& req, std::string_view name) {
  const std::string v = req.queryOr(name);
  return v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True";
}

}  // namespace

Response EventHandler::list(Request& req) {
  const long long page = std::min(http::queryInt(req, "page", 1), kMaxPage);
  const long long limit = std::min(http::queryInt(req, "limit", 20), kMaxPage);
  const std::string category = req.queryOr("category");
  model::Query q;
  if (queryTrue(req, "upcoming")) {
    q.where = "start_time > ?";
    q.params.emplace_back(clock_.now());
  }
  if (!category.empty()) {
    q.where += q.where.empty() ? "category = ?" : " AND category = ?";
    q.params.emplace_back(category);
  }
  json::array data;
  long long total = 0;
  try {
    db::Session s(db_);
    total = model::count<model::Event>(s, q);
    // Undated events last on both databases.
    q.tail = "ORDER BY CASE WHEN start_time IS NULL THEN 1 ELSE 0 END, start_time, id ";
    if (limit >= 0) {
      q.tail += "LIMIT ? ";
      q.params.emplace_back(limit);
    } else if (!db_.isPostgres()) {
      q.tail += "LIMIT -1 ";
    }
    q.tail += "OFFSET ?";
    q.params.emplace_back(page > 1 && limit > 0 ? limit * (page - 1) : 0);
    data = model::toJson(model::select<model::Event>(s, q));
  } catch (...) {
    http::failWith(500, "failed to list events");
  }
  json::object o;
  o["data"] = std::move(data);
  o["limit"] = limit;
  o["page"] = page;
  o["total"] = total;
  return Response::json(o);
}

Response EventHandler::create(Request& req) {
  const EventInput in = readEventInput(req);
  if (in.name.value_or("").empty()) throw HttpError(400, "name is required");
  const bool bySource = in.source_url && !in.source_url->empty();
  model::Event event;
  // A second request for the same source may insert first; then it is overwritten like any
  // existing one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (bySource) {
      std::optional<model::Event> updated;
      try {
        updated = upsertExisting(db_, in);
      } catch (...) {
        http::failWith(500, "failed to upsert event");
      }
      if (updated) return Response::json(200, model::toJson(*updated));
    }
    try {
      db::Tx tx(db_);
      event = model::Event{};
      overwrite(event, in);
      event.source_url = in.source_url.value_or("");
      model::insert(tx, event);
      tx.commit();
      return Response::json(201, model::toJson(event));
    } catch (...) {
      if (!bySource || attempt > 0 || !db::isUniqueViolation(std::current_exception())) {
        http::failWith(500, "failed to create event");
      }
    }
  }
  throw HttpError(500, "failed to create event");
}

Response EventHandler::update(Request& req) {
  const std::string id = req.param("id");
  std::optional<model::Event> event;
  {
    db::Session s(db_);
    event = model::findByID<model::Event>(s, id);
  }
  if (!event) throw HttpError(404, kEventNotFound);
  const EventInput in = readEventInput(req);
  model::Changes changes;
  for (auto [column, value] : {std::pair{"name", &in.name}, {"description", &in.description},
                               {"venue", &in.venue}, {"image_url", &in.image_url},
                               {"category", &in.category}, {"source_url", &in.source_url}}) {
    if (*value) changes.emplace_back(column, **value);
  }
  if (in.start_time) changes.emplace_back("start_time", *in.start_time);
  if (in.end_time) changes.emplace_back("end_time", *in.end_time);
  if (in.lat) changes.emplace_back("lat", *in.lat);
  if (in.lng) changes.emplace_back("lng", *in.lng);
  long long changed = 0;
  try {
    db::Session s(db_);
    changed = changes.empty() ? model::count<model::Event>(s, {.where = "id = ?", .params = {id}})
                              : model::update<model::Event>(s, id, changes);
    if (changed > 0) event = model::findByID<model::Event>(s, id);
  } catch (...) {
    http::failWith(500, "failed to update event");
  }
  if (changed == 0 || !event) throw HttpError(404, kEventNotFound);
  return Response::json(model::toJson(*event));
}

Response EventHandler::remove(Request& req) {
  long long removed = 0;
  try {
    db::Session s(db_);
    removed = model::deleteByID<model::Event>(s, req.param("id"));
  } catch (...) {
    http::failWith(500, "failed to delete event");
  }
  if (removed == 0) throw HttpError(404, kEventNotFound);
  return Response::noContent();
}

Response EventHandler::listMatches(Request& req) {
  const std::string tripId = req.queryOr("trip_id");
  if (tripId.empty()) throw HttpError(400, "trip_id is required");
  auth::RequireTripAccess(db_, req.identity, tripId, false);
  double radius = http::queryDouble(req, "radius", events::kDefaultRadiusMeters);
  if (!(radius > 0)) radius = events::kDefaultRadiusMeters;
  radius = std::min(radius, events::kMaxRadiusMeters);

  std::vector<events::Match> matches;
  try {
    db::Session s(db_);
    auto trip = trips::loadTrip(s, tripId);
    if (!trip) throw HttpError(404, "trip not found");
    matches = events::listMatches(s, *trip, radius);
  } catch (...) {
    http::failWith(500, "failed to compute event matches");
  }
  json::array data;
  for (const auto& m : matches) data.push_back(matchJson(m));
  json::object o;
  o["data"] = std::move(data);
  o["total"] = matches.size();
  return Response::json(o);
}

Response EventHandler::addToTrip(Request& req) {
  const std::string eventId = req.param("id");
  const json::object body = req.jsonObject();
  const std::string tripId = http::bodyText(body, "trip_id").value_or("");
  const auto requestedDay = http::bodyInt32(body, "day_number");
  if (tripId.empty()) throw HttpError(400, "trip_id is required");
  auth::RequireTripAccess(db_, req.identity, tripId, true);

  events::AddedToTrip added;
  try {
    // The access check, the day and the writes share one transaction, with the trip locked
    // against a date change, so the block never lands on a day that is being removed.
    db::Tx tx(db_);
    trips::lockTrip(tx, tripId, false);
    auth::RequireTripAccess(tx, req.identity, tripId, true);
    auto event = model::findByID<model::Event>(tx, eventId);
    if (!event) throw HttpError(404, kEventNotFound);
    auto trip = trips::loadTrip(tx, tripId);
    if (!trip) throw HttpError(404, "trip not found");
    const auto day = events::resolveAddToTripDay(*trip, *event, requestedDay);
    if (!day) {
      throw HttpError(400,
                      "day_number is required when the event's start date falls outside the "
                      "trip's dates");
    }
    added = events::addEventToTrip(tx, *event, *trip, *day);
    tx.commit();
  } catch (const HttpError&) {
    throw;
  } catch (const std::exception& e) {
    log::error("failed to add event to trip",
               {{"event_id", eventId}, {"trip_id", tripId}, {"error", e.what()}});
    http::failWith(500, "failed to add event to trip");
  }
  log::info("event added to trip", {{"event_id", eventId},
                                    {"trip_id", tripId},
                                    {"place_id", added.place_id},
                                    {"container_id", added.slot_id},
                                    {"day_number", added.day_number}});
  json::object o;
  o["day_number"] = added.day_number;
  o["place_id"] = added.place_id;
  o["slot_id"] = added.slot_id;
  o["trip_place_id"] = added.trip_place_id;
  return Response::json(o);
}

}  // namespace wl::handler
