#pragma once
// The album statements, by name. Each runs on the connection it is given and lets the
// database's failure escape as an exception.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/album.hpp"
#include "model/record.hpp"
#include "model/trip.hpp"

namespace wl::photo::store {

// The condition "the album `a` is one of the user's groups", with one '?' for the user's id.
inline constexpr const char* kAlbumInUserGroups =
    "a.group_id IN (SELECT group_id FROM group_members WHERE user_id = ?)";

std::optional<model::Album> findAlbum(model::Conn c, const std::string& userId, const std::string& id);

// The albums `where` (a condition on `a` with `params`) selects: their number, and a page of
// them with their photo count and cover photo id, most recently changed first.
long long countAlbums(model::Conn c, const std::string& where, const model::Params& params);
void eachAlbum(model::Conn c, const std::string& where, model::Params params, long long limit, long long offset,
               const std::function<void(model::Album, long long photoCount, std::optional<std::string> cover)>& each);

bool hasThumbnail(model::Conn c, const std::string& photoId);
long long albumPhotoCount(model::Conn c, const std::string& albumId);
std::vector<model::Trip> linkedTrips(model::Conn c, const std::string& albumId);

// Detaches the album's photos (ownerless ones go to `adopter`) and removes its links and row.
// REQUIRES: an open transaction.
void eraseAlbum(model::Conn c, const std::string& albumId, const std::string& adopter);

long long movePhotosInto(model::Conn c, const std::string& albumId, const std::vector<std::string>& photoIds,
                         const std::string& userId);
long long takePhotoOut(model::Conn c, const std::string& albumId, const std::string& photoId);
long long unlinkTrip(model::Conn c, const std::string& albumId, const std::string& tripId);

}  // namespace wl::photo::store
