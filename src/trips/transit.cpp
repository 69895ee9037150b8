/*
 * Works out how to get from each stop of a trip to the next and stores each leg on the arriving
 * stop. computeTransit checks access, reads the stops in travel order, requests drive and walk
 * matrices batch by batch, and lets legOf pick one leg per neighbouring pair before storeLeg
 * writes it. setLegMode only pins or unpins a stop's mode; the stored leg changes when
 * computeTransit next runs, which reads the pin through readSequence.
 */
#include "trips/transit.hpp"

#include "core/crypto.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "outside/transit_legs.hpp"
#include "trips/trip_access.hpp"

namespace wl::trips {

namespace {

using outside::TransitLeg;

// Stops at exactly 0, 0 count as having no position, so a leg spans them: with A, B, C and B at 0,
// 0, C gets the leg from A. The creation time and id break ties, so equal orders still give one
// fixed sequence.
constexpr const char* kSequence =
    "SELECT s.id, s.place_id, p.lng, p.lat, s.transit_mode_override "
    "FROM trip_stops s "
    "JOIN trip_containers c ON c.id = s.container_id "
    "JOIN places p ON p.id = s.place_id "
    "WHERE s.trip_id = ? AND NOT s.is_alternative AND c.kind <> 'shortlist' "
    "AND NOT (p.lat = 0 AND p.lng = 0) "
    "ORDER BY COALESCE(c.day_number, 0), c.\"order\", s.\"order\", s.created_at, s.id";
constexpr const char* kSetLeg = "UPDATE trip_stops SET transit_from_prev = ? WHERE id = ?";
constexpr const char* kClearLeg = "UPDATE trip_stops SET transit_from_prev = NULL WHERE id = ?";
// The trip id in the condition keeps an edit inside the trip whose access was checked; a stop of
// another trip matches no row.
constexpr const char* kSetMode = "UPDATE trip_stops SET transit_mode_override = ? WHERE id = ? AND trip_id = ?";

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
  model::queryRows(s, kSequence, {tripId}, [&](const soci::row& r) {
    // The query yields longitude before latitude, while the point takes latitude first, hence
    // column 3 before column 2.
    out.push_back({model::getText(r, 0), model::getText(r, 1), {model::getReal(r, 3), model::getReal(r, 2)},
                   model::getOptText(r, 4)});
  });
  return out;
}

bool validMode(std::string_view mode) {
  return mode == "auto" || mode == "walk" || mode == "drive" || mode == "bicycle" || mode == "transit";
}

Error unauthorized() { return {ErrorKind::forbidden, "unauthorized", {}, 401}; }

// The leg from stop k to k + 1 of a batch, by the arriving stop's pinned mode.
std::optional<TransitLeg> legOf(const outside::GoogleRoutesApi& api, const std::vector<outside::MatrixElement>& walk,
                                const std::vector<outside::MatrixElement>& drive, std::size_t k,
                                const SequenceStop& from, const SequenceStop& to) {
  // No pinned mode becomes the empty string, which matches no branch and falls through to the
  // automatic choice between walking and driving.
  const std::string mode = to.modeOverride.value_or("");
  if (mode == "walk") return outside::legFromMatrix(walk, k, k + 1, "walk");
  if (mode == "drive") return outside::legFromMatrix(drive, k, k + 1, "drive");
  // The matrices cover only walking and driving, so these modes cost one extra request per leg.
  if (mode == "bicycle" || mode == "transit") return outside::computeLeg(api, mode, from.at, to.at);
  return outside::chooseAutoLeg(outside::legFromMatrix(walk, k, k + 1, "walk"),
                                outside::legFromMatrix(drive, k, k + 1, "drive"));
}

// Writes one leg on its own; a failure is logged and leaves the stored leg.
bool storeLeg(db::Database& db, const SequenceStop& to, const TransitLeg& leg) {
  try {
    db::Session s(db);
    model::exec(s, kSetLeg, {serializeJson(outside::toJson(leg)), to.stopId});
    return true;
  } catch (const std::exception& e) {
    log::error("failed to store transit leg", {{"trip_place", to.stopId}, {"error", e.what()}});
    return false;
  }
}

}  // namespace

Result<void> checkTransitEdit(db::Database& db, const Caller& caller, std::string_view tripId) {
  if (caller.userId.empty()) return unauthorized();
  if (auto r = checkAccess(db, caller, tripId, true); !r) return std::move(r).error();
  return {};
}

Result<TransitUpdate> computeTransit(db::Database& db, const Caller& caller, std::string_view tripIdView,
                                     const outside::GoogleRoutesApi& api) {
  const std::string tripId(tripIdView);
  if (auto r = checkTransitEdit(db, caller, tripId); !r) return std::move(r).error();
  if (api.key.empty()) return Error{ErrorKind::unavailable, std::string(kTransitNotConfigured), {}, 503};
  std::vector<SequenceStop> stops;
  try {
    stops = readSequence(db, tripId);
  } catch (...) {
    return storeFailure("failed to load trip places");
  }
  if (stops.size() < 2) return TransitUpdate{false, 0};

  TransitUpdate out;
  for (const outside::Batch& batch : outside::transitBatches(stops.size())) {
    std::vector<outside::LatLng> points;
    for (std::size_t i = batch.begin; i < batch.end; ++i) points.push_back(stops[i].at);
    const auto drive = outside::legsFromMatrix(api, points, "DRIVE");
    const auto walk = outside::legsFromMatrix(api, points, "WALK");
    // With one matrix present the batch goes on, and a pair that yields no leg is skipped below,
    // keeping what is stored.
    if (drive.empty() && walk.empty()) continue;  // both calls failed: keep the stored legs
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
      // k counts within the batch, as the matrices do, while stops covers the whole trip: with
      // batch.begin 10 and k 2, matrix leg 2 to 3 joins stops[12] and stops[13].
      const SequenceStop& from = stops[batch.begin + k];
      const SequenceStop& to = stops[batch.begin + k + 1];
      auto leg = legOf(api, walk, drive, k, from, to);
      if (!leg) continue;
      leg->from_place_id = from.placeId;
      if (storeLeg(db, to, *leg)) ++out.updated;
    }
  }
  // Nothing precedes the first stop, so a leg left from an earlier order must go. A failure here
  // is only logged, as the other legs are already stored.
  try {
    db::Session s(db);
    model::exec(s, kClearLeg, {stops.front().stopId});
  } catch (const std::exception& e) {
    log::warn("failed to clear first-stop transit", {{"trip_place", stops.front().stopId}, {"error", e.what()}});
  }
  return out;
}

Result<void> setLegMode(db::Database& db, const Caller& caller, std::string_view tripId,
                        std::string_view stopIdView, std::string_view modeView) {
  if (auto r = checkTransitEdit(db, caller, tripId); !r) return std::move(r).error();
  const std::string stopId(stopIdView), mode(modeView);
  if (stopId.empty() || !validMode(mode)) return invalid("trip_place_id and a valid mode are required");
  long long changed = 0;
  // An id that is not a UUID skips the database, leaves the count at 0 and is answered as not
  // found.
  if (crypto::isUuid(stopId)) {
    try {
      db::Session s(db);
      // "auto" is stored as NULL, which legOf reads as no pin.
      changed = model::exec(s, kSetMode,
                            {mode == "auto" ? model::Value(nullptr) : model::Value(mode), stopId, std::string(tripId)});
    } catch (...) {
      return storeFailure("failed to store transit mode");
    }
  }
  if (changed == 0) return notFound("stop not found in this trip");
  return {};
}

}  // namespace wl::trips
