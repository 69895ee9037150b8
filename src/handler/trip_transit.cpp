// Transit legs between consecutive stops: computed for a whole trip from route matrices
// (walking and driving per batch of up to 25 stops, one extra call per leg pinned to bicycle
// or transit), and the per-leg mode override. Each leg is written with its own statement and
// no transaction: outside calls take seconds, and a request cut short keeps the legs it wrote.
#include <soci/soci.h>

#include <boost/json.hpp>

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "handler/trip.hpp"
#include "http/http_error.hpp"
#include "model/record.hpp"
#include "outside/transit_legs.hpp"

namespace wl::handler {

namespace {

using boost::json::object;
using http::HttpError;
using outside::TransitLeg;

// One stop of the trip's sequence: not an alternative, not on the shortlist, with coordinates.
struct SequenceStop {
  std::string stopId;
  std::string placeId;
  outside::LatLng at;
  std::optional<std::string> modeOverride;
};

std::vector<SequenceStop> readSequence(db::Database& db, const std::string& tripId) {
  std::vector<SequenceStop> out;
  db::Session s(db);
  model::queryRows(s,
                   "SELECT s.id, s.place_id, p.lng, p.lat, s.transit_mode_override "
                   "FROM trip_stops s "
                   "JOIN trip_containers c ON c.id = s.container_id "
                   "JOIN places p ON p.id = s.place_id "
                   "WHERE s.trip_id = ? AND NOT s.is_alternative AND c.kind <> 'shortlist' "
                   "AND NOT (p.lat = 0 AND p.lng = 0) "
                   "ORDER BY COALESCE(c.day_number, 0), c.\"order\", s.\"order\", s.created_at, s.id",
                   {tripId}, [&](const soci::row& r) {
                     out.push_back({model::getText(r, 0), model::getText(r, 1),
                                    {model::getReal(r, 3), model::getReal(r, 2)}, model::getOptText(r, 4)});
                   });
  return out;
}

bool validMode(std::string_view mode) {
  return mode == "auto" || mode == "walk" || mode == "drive" || mode == "bicycle" || mode == "transit";
}

}  // namespace

http::Response TripHandler::computeTransit(http::Request& req) {
  if (req.identity.userId.empty()) throw HttpError(401, "unauthorized");
  const std::string tripId = req.param("id");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  const std::string key = cfg_.googlePlacesKey();
  if (key.empty()) {
    return http::Response::error(
        503, "transit computation requires a Google Places API key (set it in backend settings)", "NOT_CONFIGURED");
  }
  std::vector<SequenceStop> stops;
  try {
    stops = readSequence(db_, tripId);
  } catch (const std::exception&) {
    http::failWith(500, "failed to load trip places");
  }
  if (stops.size() < 2) {
    return http::Response::json(object{{"note", "not enough stops with coordinates"}, {"updated", 0}});
  }

  const outside::GoogleRoutesApi api{cfg_.GoogleRoutesURL, key, {}};
  long long updated = 0;
  for (const outside::Batch& batch : outside::transitBatches(stops.size())) {
    std::vector<outside::LatLng> points;
    for (std::size_t i = batch.begin; i < batch.end; ++i) points.push_back(stops[i].at);
    const auto drive = outside::legsFromMatrix(api, points, "DRIVE");
    const auto walk = outside::legsFromMatrix(api, points, "WALK");
    if (drive.empty() && walk.empty()) continue;  // both calls failed: keep the stored legs

    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
      const SequenceStop& from = stops[batch.begin + k];
      const SequenceStop& to = stops[batch.begin + k + 1];
      const std::string mode = to.modeOverride.value_or("");
      std::optional<TransitLeg> leg;
      if (mode == "walk") {
        leg = outside::legFromMatrix(walk, k, k + 1, "walk");
      } else if (mode == "drive") {
        leg = outside::legFromMatrix(drive, k, k + 1, "drive");
      } else if (mode == "bicycle" || mode == "transit") {
        leg = outside::computeLeg(api, mode, from.at, to.at);
      } else {
        leg = outside::chooseAutoLeg(outside::legFromMatrix(walk, k, k + 1, "walk"),
                                     outside::legFromMatrix(drive, k, k + 1, "drive"));
      }
      if (!leg) continue;
      leg->from_place_id = from.placeId;
      try {
        db::Session s(db_);
        model::exec(s, "UPDATE trip_stops SET transit_from_prev = ? WHERE id = ?",
                    {serializeJson(outside::toJson(*leg)), to.stopId});
        ++updated;
      } catch (const std::exception& e) {
        log::error("failed to store transit leg", {{"trip_place", to.stopId}, {"error", e.what()}});
      }
    }
  }
  try {
    db::Session s(db_);
    model::exec(s, "UPDATE trip_stops SET transit_from_prev = NULL WHERE id = ?", {stops.front().stopId});
  } catch (const std::exception& e) {
    log::warn("failed to clear first-stop transit", {{"trip_place", stops.front().stopId}, {"error", e.what()}});
  }
  return http::Response::json(object{{"updated", updated}});
}

http::Response TripHandler::computeSegmentTransit(http::Request& req) {
  if (req.identity.userId.empty()) throw HttpError(401, "unauthorized");
  const std::string tripId = req.param("id");
  auth::RequireTripAccess(db_, req.identity, tripId, true);
  const object body = req.jsonObject("invalid body");
  const auto* idValue = body.if_contains("trip_place_id");
  const auto* modeValue = body.if_contains("mode");
  if ((idValue && !idValue->is_string() && !idValue->is_null()) ||
      (modeValue && !modeValue->is_string() && !modeValue->is_null())) {
    throw HttpError(400, "invalid body");
  }
  const std::string stopId = idValue && idValue->is_string() ? std::string(idValue->get_string()) : "";
  const std::string mode = modeValue && modeValue->is_string() ? std::string(modeValue->get_string()) : "";
  if (stopId.empty() || !validMode(mode)) throw HttpError(400, "trip_place_id and a valid mode are required");

  long long changed = 0;
  if (crypto::isUuid(stopId)) {
    try {
      db::Session s(db_);
      changed = model::exec(s, "UPDATE trip_stops SET transit_mode_override = ? WHERE id = ? AND trip_id = ?",
                            {mode == "auto" ? model::Value(nullptr) : model::Value(mode), stopId, tripId});
    } catch (const std::exception&) {
      http::failWith(500, "failed to store transit mode");
    }
  }
  if (changed == 0) throw HttpError(404, "stop not found in this trip");
  return http::Response::json(object{{"transit_mode_override", mode}});
}

}  // namespace wl::handler
