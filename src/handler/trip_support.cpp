/*
 * Gives the trip handlers shared helpers for loading a trip and for reading and checking body
 * values. The body readers build on each other: bodyFlag adds a default to bodyBool, and bodyInt32
 * adds a range check to bodyInteger. Bad values leave as HttpError 400 with the caller's message.
 */
#include "handler/trip_support.hpp"

#include <boost/json.hpp>
#include <limits>

#include "core/crypto.hpp"
#include "handler/body_fields.hpp"
#include "http/http_error.hpp"

namespace wl::handler {

namespace json = boost::json;

std::optional<model::Trip> loadTrip(model::Conn c, std::string_view id) {
  // Turns away text that is no UUID before any query is made, so a malformed id looks the same as
  // an unknown trip.
  if (!crypto::isUuid(id)) return std::nullopt;
  return model::findByID<model::Trip>(c, id);
}

// Opens a session for this one lookup; code that already holds a connection should use the other
// overload.
std::optional<model::Trip> loadTrip(db::Database& db, std::string_view id) {
  db::Session s(db);
  return loadTrip(s, id);
}

// Absent and null both give nullopt, and false stays a real value; "true" or 1 is refused, not
// converted.
std::optional<bool> bodyBool(const json::object& body, std::string_view key,
                             std::string_view message) {
  auto it = body.find(key);
  if (it == body.end() || it->value().is_null()) return std::nullopt;
  if (!it->value().is_bool()) throw http::HttpError(400, std::string(message));
  return it->value().get_bool();
}

bool bodyFlag(const json::object& body, std::string_view key, bool fallback,
              std::string_view message) {
  return bodyBool(body, key, message).value_or(fallback);
}

std::optional<long long> bodyInt32(const json::object& body, std::string_view key,
                                   std::string_view message) {
  auto v = bodyInteger(body, key, message);
  // Both ends of the range are allowed: 2147483647 passes and 2147483648 throws.
  if (v && (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())) {
    throw http::HttpError(400, std::string(message));
  }
  return v;
}

void checkTripTexts(const std::optional<std::string>& title,
                    const std::optional<std::string>& destination,
                    const std::optional<std::string>& status) {
  checkLength("title", title);
  checkLength("destination", destination);
  checkLength("status", status);
}

// "stops" is written even when empty, as blocks are only counted, not listed.
json::object strandedAnswer(long long days, const PlansBeyond& plans) {
  json::array stops;
  for (const auto& s : plans.stops) {
    json::object o;
    o["id"] = s.id;
    o["place_id"] = s.place_id;
    o["place_name"] = s.place_name;
    o["day_number"] = s.day_number;
    stops.push_back(std::move(o));
  }
  json::object o;
  o["blocks"] = plans.blocks;
  o["code"] = "STOPS_OUTSIDE_TRIP";
  o["days"] = days;
  o["error"] = "the new dates remove days that have something planned on them";
  o["stops"] = std::move(stops);
  return o;
}

}  // namespace wl::handler
