/*
 * Runs the album operations for a caller and turns exceptions into Results. Operations on one
 * existing album first load it through findAlbum, whose refusal ends the call, and then work in a
 * new session or transaction. The album can vanish between the two steps, so updateAlbum and
 * setAlbumCover also look at the number of changed rows. Each fallible step is caught separately
 * where it needs its own message.
 */
#include "photo/albums.hpp"

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "db/database.hpp"
#include "db/errors.hpp"
#include "groups/access.hpp"
#include "photo/album_store.hpp"

namespace wl::photo {

namespace {

Error albumNotFound() { return notFound(std::string(kAlbumNotFound)); }
// This helper and the next read the exception being handled, so they may be called only inside a
// catch block.
Error unexpected() { return db::failureFrom(std::current_exception(), "internal server error"); }
Error failed(std::string_view message) { return db::failureFrom(std::current_exception(), std::string(message)); }

}  // namespace

Result<model::Album> findAlbum(db::Database& db, const Caller& who, std::string_view idView) {
  const std::string id(idView);
  if (!crypto::isUuid(id) || who.userId.empty()) return albumNotFound();
  std::optional<model::Album> album;
  try {
    db::Session s(db);
    album = store::findAlbum(s, who.userId, id);
  } catch (...) {
    return failed("failed to load album");
  }
  if (!album) return albumNotFound();
  return std::move(*album);
}

Result<AlbumPage> listAlbums(db::Database& db, const Caller& who, const std::string& groupId, PageRequest page) {
  AlbumPage out;
  // Without a user there are no groups, so this is an empty page with total 0, not an error.
  if (who.userId.empty()) return out;
  std::string where = store::kAlbumInUserGroups;
  model::Params params{who.userId};
  // A groupId that is no uuid matches no album; "1 = 0" says so without a '?', which is why
  // nothing is appended to `params` for it. A valid id only narrows the membership condition, so a
  // group the caller is not in gives an empty page.
  if (!groupId.empty()) {
    where += crypto::isUuid(groupId) ? " AND a.group_id = ?" : " AND 1 = 0";
    if (crypto::isUuid(groupId)) params.emplace_back(groupId);
  }
  try {
    db::Session s(db);
    // Both calls get the same condition and parameters, so the total counts the albums of all
    // pages while the rows hold one page.
    out.total = store::countAlbums(s, where, params);
    store::eachAlbum(s, where, params, page.limit, model::pageOffset(page.page, page.limit),
                     [&](model::Album a, long long count, std::optional<std::string> cover) {
                       out.rows.push_back({std::move(a), count, std::move(cover)});
                     });
  } catch (const std::exception& e) {
    log::error("failed to list albums", {{"error", e.what()}});
    return failure("failed to list albums", e.what());
  }
  return out;
}

Result<model::Album> createAlbum(db::Database& db, const Caller& who, const std::optional<std::string>& title,
                                 const std::optional<std::string>& description,
                                 const std::optional<std::string>& groupId) {
  // An absent and an empty value get the same answer, before anything touches the database.
  if (!title || title->empty()) return invalid("title is required");
  if (!groupId || groupId->empty()) return invalid("group_id is required");
  if (!crypto::isUuid(*groupId)) return notFound(std::string(groups::kGroupNotFound));
  // The insert below does not test membership, so it has to be settled here.
  if (auto member = groups::requireMember(db, who, *groupId); !member) return std::move(member).error();
  model::Album album;
  album.group_id = *groupId;
  album.title = *title;
  album.description = description.value_or("");
  try {
    db::Session s(db);
    model::insert(s, album);
  } catch (const std::exception& e) {
    log::error("failed to create album", {{"error", e.what()}});
    return failure(std::string("failed to create album: ") + e.what());
  }
  return album;
}

Result<AlbumDetails> albumDetails(db::Database& db, const Caller& who, std::string_view id) {
  auto album = findAlbum(db, who, id);
  if (!album) return std::move(album).error();
  // The album is moved out of `album` here, so the code below must use out.album.
  AlbumDetails out{std::move(*album), 0, {}, false};
  try {
    db::Session s(db);
    out.photoCount = store::albumPhotoCount(s, out.album.id);
    out.trips = store::linkedTrips(s, out.album.id);
  } catch (...) {
    return failed("failed to load album");
  }
  try {
    db::Session s(db);
    // Without a chosen cover the query is skipped and the flag stays false. The step has its own
    // handler because its failure carries a different message from the one above.
    out.coverHasThumbnail = out.album.cover_photo_id && store::hasThumbnail(s, *out.album.cover_photo_id);
  } catch (...) {
    return unexpected();
  }
  return out;
}

Result<model::Album> updateAlbum(db::Database& db, const Caller& who, std::string_view id,
                                 const std::optional<std::string>& title,
                                 const std::optional<std::string>& description) {
  auto album = findAlbum(db, who, id);
  if (!album) return std::move(album).error();
  model::Changes changes;
  // An empty string that was given is still written; only an absent field leaves the column alone.
  if (title) changes.emplace_back("title", *title);
  if (description) changes.emplace_back("description", *description);
  std::optional<model::Album> after;
  try {
    db::Session s(db);
    // Zero rows means the album disappeared after findAlbum. Otherwise it is read back, so the
    // caller gets the values as stored, the refreshed updated_at included.
    if (model::update<model::Album>(s, album->id, changes) == 0) return albumNotFound();
    after = model::findByID<model::Album>(s, album->id);
  } catch (...) {
    return failed("failed to update album");
  }
  if (!after) return albumNotFound();
  return std::move(*after);
}

Result<void> deleteAlbum(db::Database& db, const Caller& who, std::string_view id) {
  auto album = findAlbum(db, who, id);
  if (!album) return std::move(album).error();
  try {
    // Gives eraseAlbum the transaction it requires: if one of its steps throws, the commit is
    // skipped and the album keeps its photos, links and row.
    db::Tx tx(db);
    store::eraseAlbum(tx, album->id, who.userId);
    tx.commit();
  } catch (const std::exception& e) {
    log::error("failed to delete album", {{"error", e.what()}});
  }
  return {};
}

Result<void> setAlbumCover(db::Database& db, const Caller& who, std::string_view id,
                           const std::optional<std::string>& photoId) {
  auto album = findAlbum(db, who, id);
  if (!album) return std::move(album).error();
  // An absent photoId becomes an empty optional and ends in the same "photo not found" as a photo
  // findPhoto does not return. It does not clear the cover.
  auto photo = photoId ? findPhoto(db, who, *photoId) : Result<std::optional<model::Photo>>(std::nullopt);
  if (!photo) return std::move(photo).error();
  if (!*photo) return notFound(std::string(kPhotoNotFound));
  long long changed = 0;
  try {
    db::Tx tx(db);
    // Not one the caller sees some other way: every member of the group sees the cover.
    const bool inAlbum = (*photo)->album_id == album->id;
    // A photo from elsewhere passes only if its group equals the album's: an album of group G
    // takes a photo from another album of G, but not one from group H. An album without a group
    // accepts only photos already in it.
    if (!inAlbum &&
        (!album->group_id || store::groupOf(tx, (*photo)->trip_id, (*photo)->album_id) != album->group_id)) {
      return notFound(std::string(kPhotoNotFound));
    }
    changed = model::update<model::Album>(tx, album->id, {{"cover_photo_id", *photoId}});
    tx.commit();
  } catch (...) {
    return failed("failed to update album");
  }
  if (changed == 0) return albumNotFound();
  return {};
}

Result<store::Page> albumPhotos(db::Database& db, const Caller& who, std::string_view id, PageRequest page) {
  auto album = findAlbum(db, who, id);
  if (!album) return std::move(album).error();
  auto listed = photoPage(db, {"album_id = ?", {album->id}}, page, "failed to list album photos");
  if (!listed) return listed;
  // Clears the uploader in the returned rows only; the stored photos keep theirs.
  for (auto& p : listed->rows) p.user_id.reset();
  return listed;
}

Result<long long> addAlbumPhotos(db::Database& db, const Caller& who, std::string_view id,
                                 const std::vector<std::string>& photoIds) {
  auto album = findAlbum(db, who, id);
  if (!album) return std::move(album).error();
  std::vector<std::string> ids;
  for (const auto& p : photoIds) {
    // An id that is no uuid names no photo (and PostgreSQL would refuse to compare it).
    if (crypto::isUuid(p)) ids.push_back(p);
  }
  // Stops here so that movePhotosInto gets at least one id for its IN list.
  if (ids.empty()) return 0LL;
  try {
    db::Session s(db);
    // The result can be smaller than the request: of three ids, one malformed and one from a
    // foreign group, it is 1. A photo already in the album counts as well.
    return store::movePhotosInto(s, album->id, ids, who.userId);
  } catch (...) {
    return failed("failed to add photos");
  }
}

Result<void> removeAlbumPhoto(db::Database& db, const Caller& who, std::string_view id, std::string_view photoId) {
  auto album = findAlbum(db, who, id);
  if (!album) return std::move(album).error();
  // Stays 0 for a malformed photo id, which then gets the same answer as a photo that is not in
  // this album.
  long long changed = 0;
  if (crypto::isUuid(photoId)) {
    try {
      db::Session s(db);
      changed = store::takePhotoOut(s, album->id, std::string(photoId));
    } catch (...) {
      return failed("failed to remove photo");
    }
  }
  if (changed == 0) return notFound("photo not found in this album");
  return {};
}

Result<model::TripAlbum> linkAlbumTrip(db::Database& db, const Caller& who, std::string_view id,
                                       const std::string& tripId) {
  auto album = findAlbum(db, who, id);
  if (!album) return std::move(album).error();
  std::optional<model::Trip> trip;
  try {
    db::Session s(db);
    // Loads the trip by id alone, without testing the caller's right to it. The group comparison
    // below does that: findAlbum proved membership of the album's group, so an equal group covers
    // the trip too.
    trip = model::findByID<model::Trip>(s, tripId);
  } catch (...) {
    return failed("failed to load trip");
  }
  if (!trip) return notFound("trip not found");
  // Two missing groups do not count as equal; both sides must have one.
  if (!album->group_id || !trip->group_id || *album->group_id != *trip->group_id) {
    return forbidden("trip and album must belong to the same group to link");
  }
  model::TripAlbum link{trip->id, album->id};
  try {
    db::Session s(db);
    model::insert(s, link);
  } catch (const std::exception& e) {
    return conflict("trip already linked", e.what());
  }
  return link;
}

Result<void> unlinkAlbumTrip(db::Database& db, const Caller& who, std::string_view id, std::string_view tripId) {
  auto album = findAlbum(db, who, id);
  if (!album) return std::move(album).error();
  // Stays 0 for a malformed trip id as well as for a trip that is not linked. Removing the link
  // changes neither the trip nor the album.
  long long removed = 0;
  if (crypto::isUuid(tripId)) {
    try {
      db::Session s(db);
      removed = store::unlinkTrip(s, album->id, std::string(tripId));
    } catch (...) {
      return failed("failed to unlink trip");
    }
  }
  if (removed == 0) return notFound("link not found");
  return {};
}

}  // namespace wl::photo
