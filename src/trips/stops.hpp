#pragma once
// Editing the stops of an itinerary in the trip-places vocabulary: add a place to a day, a block
// or the shortlist; change, move or tick off a stop; remove it; reorder the trip's places. Each
// operation checks the caller's access itself, runs its checks and its write in one transaction
// where today's answers need it, and returns the API's errors as values (kinds, messages and
// the statuses the API fixes). Safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "model/record.hpp"
#include "model/trip_container.hpp"

namespace wl::trips {

// A stop and the container it sits in (none only if that vanished meanwhile).
struct PlacedStop {
  model::TripStop stop;
  std::optional<model::TripContainer> container;
};

struct NewStop {
  std::string placeId{};
  long long day = 1;     // 0: the shortlist
  long long order = 0;
  std::optional<std::string> notes{};
  std::string slotId{};    // a block of the trip; empty: the day's own container
  bool backup = false;   // the stop's is_alternative
  std::string arrivalPlaceId{}, departurePlaceId{};  // empty: none
};

// Errors: the access check's (editing); not_found "trip not found"; invalid "day_number cannot
// be negative", "place_id is required"; not_found "place not found" (not a place of the trip's
// group); the access-place errors; not_found "slot not found"; invalid "day is outside the
// trip's dates"; conflict 409 "place already in trip or failed to add"; failure 500 "failed to
// add trip place".
Result<PlacedStop> addStop(db::Database& db, const Caller& caller, std::string_view tripId,
                           const NewStop& in);

// Only what is set changes.
struct StopChange {
  std::optional<long long> day{};          // moves the stop to that day's container (0: shortlist)
  std::optional<long long> order{};          // else a moved stop goes last in its new container
  std::optional<std::string> notes{};
  std::optional<std::string> slotId{};       // a block; "": back to the day's own container
  std::optional<bool> backup{};
  std::optional<std::string> arrivalPlaceId{}, departurePlaceId{};  // "": cleared
  std::optional<std::optional<Time>> visitedAt{};                 // nullopt inside: cleared
};

// `stopRef` is a stop id, else a place id (its first stop). Errors: the access check's
// (editing); not_found "trip place not found"; the access-place errors; not_found "slot not
// found"; invalid "day is outside the trip's dates"; failure 500 "failed to update trip place".
Result<PlacedStop> changeStop(db::Database& db, const Caller& caller, std::string_view tripId,
                              std::string_view stopRef, const StopChange& change);

// The stop `stopRef`, else every stop of the place `stopRef`. Errors: the access check's;
// not_found "trip place not found"; failure 500 "failed to remove trip place".
Result<void> removeStop(db::Database& db, const Caller& caller, std::string_view tripId,
                        std::string_view stopRef);

// One wish of a reorder: every stop of the place gets `order` and moves to `day`.
struct PlaceOrder {
  std::string placeId;
  long long day = 0;
  long long order = 0;
};
// Places not in the trip are ignored; of several wishes for one place the last counts.
// Errors: the access check's; invalid "items is required" (no wishes); invalid "day is outside
// the trip's dates"; failure 500 "failed to reorder places".
Result<void> reorderStops(db::Database& db, const Caller& caller, std::string_view tripId,
                          const std::vector<PlaceOrder>& wishes);

// The caller may edit the trip and `stopRef` names one of its stops (as changeStop finds it).
Result<model::TripStop> checkStopEdit(db::Database& db, const Caller& caller, std::string_view tripId,
                                      std::string_view stopRef);

}  // namespace wl::trips
