#pragma once
// Loading a live trip, and the longest range a trip may span. Safe from any thread.
#include <optional>
#include <string_view>

#include "model/record.hpp"
#include "model/trip.hpp"

namespace wl::trips {

// The longest date range a trip may span: every day owns a container, made in one statement.
inline constexpr long long kMaxTripDays = 1000;
inline constexpr std::string_view kTripTooLong = "a trip cannot be longer than 1000 days";

// The trip unless it is missing, deleted or `id` is no UUID. Throws on a database failure.
std::optional<model::Trip> loadTrip(model::Conn c, std::string_view id);
std::optional<model::Trip> loadTrip(db::Database& db, std::string_view id);

// Serialises writes that depend on the trip's dates: a date change takes the trip `exclusive`,
// every write that places stops or blocks on its days takes it shared, so a stop can never land
// on a day between the check and the write of a shortening. SQLite's write transactions are
// already serial; there this costs nothing. REQUIRES: `c` is inside the caller's transaction.
void lockTrip(model::Conn c, std::string_view tripId, bool exclusive);

}  // namespace wl::trips
