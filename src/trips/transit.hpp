#pragma once
// Transit legs between consecutive stops: computed for a whole trip from route matrices
// (walking and driving per batch of up to 25 stops, one extra call per leg pinned to bicycle
// or transit), and the per-leg mode override. Each leg is written with its own statement and
// no transaction: outside calls take seconds, and a request cut short keeps the legs it wrote.
// Safe from any thread; computeTransit blocks on the outside calls.
#include <string>
#include <string_view>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "model/record.hpp"
#include "outside/google_routes.hpp"

namespace wl::trips {

inline constexpr std::string_view kTransitNotConfigured =
    "transit computation requires a Google Places API key (set it in backend settings)";

struct TransitUpdate {
  bool enoughStops = true;  // false: fewer than two stops with coordinates, nothing asked
  long long updated = 0;    // legs written
};

// Recomputes every leg of the trip's sequence (stops on days, no alternatives, with a
// position). Errors: 401 "unauthorized" without a user; the access check's (editing);
// unavailable 503 kTransitNotConfigured when `api` has no key; failure 500 "failed to load trip
// places". A failed outside call or leg write only leaves that leg as it was.
Result<TransitUpdate> computeTransit(db::Database& db, const Caller& caller, std::string_view tripId,
                                     const outside::GoogleRoutesApi& api);

// Pins the mode of the leg into stop `stopId` ("auto" unpins). Errors: 401 "unauthorized";
// the access check's (editing); invalid "trip_place_id and a valid mode are required"; not_found
// "stop not found in this trip"; failure 500 "failed to store transit mode".
Result<void> setLegMode(db::Database& db, const Caller& caller, std::string_view tripId,
                        std::string_view stopId, std::string_view mode);

// The caller is signed in and may edit the trip: what a malformed request is answered first.
Result<void> checkTransitEdit(db::Database& db, const Caller& caller, std::string_view tripId);

}  // namespace wl::trips
