#pragma once
// The trip list (GET /api/trips) as JSON text: a page of the trips a caller sees, read straight
// from the driver (db::directQuery) and written row by row, never as a tree of values. The
// rows are the trip's JSON form (model::toJson<Trip>), key for key. Safe from any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

namespace wl::trips {

struct TripPageQuery {
  long long page = 1;   // 1..
  long long limit = 20;
  std::optional<std::string> groupId;  // only this group's trips
};

// The URL of a trip's cover, given the id of the photo (signing it is the caller's business).
using CoverURL = std::function<std::string(std::string_view photoId)>;

// {"data":[…],"limit":…,"page":…,"total":…}: the trips the caller sees (explicit memberships
// and the trips of the caller's groups), newest first. A trip without a cover_photo_url shows
// coverURL(its first photo with a thumbnail, earliest upload first) when it has one. A caller
// or group id that is no UUID sees none. Errors: failure "internal server error" when the rows
// (covers included) cannot be read.
Result<std::string> tripListJson(db::Database& db, const Caller& caller, const TripPageQuery& query,
                                 const CoverURL& coverURL);

}  // namespace wl::trips
