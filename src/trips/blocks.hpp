#pragma once
// Time blocks of a trip day, as the older slots API sees them: create, list, change, delete
// (its stops fall back to the day's own container) and put a place into one. Each operation
// checks the caller's access itself.
//
// Errors: the access check's, with its status left to the kind; every other error of these
// operations carries its status fixed (404 "trip not found", "slot not found", "place not
// found"; 400 "invalid request body", "slot_type is required", "day_number is outside the
// trip's dates", "invalid slot_type", "place_id is required"; 500 "failed to … slot"), so the
// slots API can answer those with its own codes. Safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "model/record.hpp"
#include "model/trip_container.hpp"
#include "trips/stops.hpp"

namespace wl::trips {

// The block fields of a create or change; nullopt: not given.
struct BlockFields {
  std::optional<long long> day;
  std::optional<std::string> slotType;  // breakfast, sightseeing, lunch, afternoon_tea, dinner,
                                        // accommodation, free
  std::optional<std::string> startTime;
  std::optional<std::string> endTime;
  std::optional<long long> order;
};

// `in` nullopt: the request could not be read; answered "invalid request body" where the API
// checks the body, after the checks that come first.
Result<model::TripContainer> createBlock(db::Database& db, const Caller& caller, std::string_view tripId,
                                         const std::optional<BlockFields>& in);
// By day, then order.
Result<std::vector<model::TripContainer>> listBlocks(db::Database& db, const Caller& caller,
                                                     std::string_view tripId);
Result<model::TripContainer> changeBlock(db::Database& db, const Caller& caller, std::string_view tripId,
                                         std::string_view blockId, const std::optional<BlockFields>& in);
Result<void> removeBlock(db::Database& db, const Caller& caller, std::string_view tripId,
                         std::string_view blockId);

// The place as a stop of the block; a place already in it is answered with its stop.
struct BlockStop {
  PlacedStop placed;
  bool created = false;
};
struct BlockPlace {
  std::string placeId;
  bool backup = false;
};
Result<BlockStop> addStopToBlock(db::Database& db, const Caller& caller, std::string_view tripId,
                                 std::string_view blockId, const std::optional<BlockPlace>& in);

}  // namespace wl::trips
