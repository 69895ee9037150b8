#pragma once
// The caller's right on a trip, as the photo operations need it: `not_found` "trip not found"
// without any role, `forbidden` "viewers cannot edit this trip" for a change by a viewer; a
// failed lookup is logged and returned as `unavailable` "database unavailable" (503) or
// `failure` "internal server error". Safe from any thread.
#include <string_view>

#include "core/caller.hpp"
#include "core/result.hpp"

namespace wl::db {
class Database;
}

namespace wl::photo {

Result<void> requireTrip(db::Database& db, const Caller& who, std::string_view tripId, bool edit);

}  // namespace wl::photo
