#pragma once
// Reactions to places: a member of a place's group rates it (one rating per user and place,
// a new one replaces the old), reads every reaction of the place, or withdraws the rating.
// A place outside the caller's groups is "place not found". Safe from any thread.
#include <optional>
#include <string>
#include <vector>

#include "core/caller.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "model/interaction.hpp"

namespace wl::places {

// Stores the caller's rating, replacing an earlier one. `rating` nullopt stands for input
// that holds no usable rating: invalid "invalid body", answered after the place check.
Result<model::PlaceInteraction> ratePlace(db::Database& db, const Caller& caller, const std::string& placeId,
                                          std::optional<long long> rating);

// Every reaction to the place, oldest first.
Result<std::vector<model::PlaceInteraction>> placeReactions(db::Database& db, const Caller& caller,
                                                            const std::string& placeId);

// Withdraws the caller's rating (none is fine).
Result<void> withdrawRating(db::Database& db, const Caller& caller, const std::string& placeId);

}  // namespace wl::places
