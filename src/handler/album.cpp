#include "handler/album.hpp"

#include <soci/soci.h>

#include <boost/json.hpp>

#include "auth/access.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "handler/photo.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "mediasign/mediasign.hpp"
#include "model/album.hpp"
#include "model/trip.hpp"
#include "photo/photo_service.hpp"

namespace wl::handler {

namespace {

using boost::json::object;

http::HttpError albumNotFound() { return http::HttpError(404, "album not found"); }

// The album `id` if its group is one of the caller's; 404 "album not found" otherwise.
model::Album albumInScope(db::Database& db, const http::Request& req, const std::string& id) {
  if (!crypto::isUuid(id) || req.identity.userId.empty()) throw albumNotFound();
  std::optional<model::Album> album;
  try {
    db::Session s(db);
    album = model::selectOne<model::Album>(
        s, {"group_id IN (SELECT group_id FROM group_members WHERE user_id = ?) AND id = ?",
            {req.identity.userId, id}});
  } catch (...) {
    http::failWith(500, "failed to load album");
  }
  if (!album) throw albumNotFound();
  return *album;
}

// The id of the photo shown as `albumId`'s cover: the chosen cover when it exists and has a
// thumbnail (no fallback otherwise), else the earliest photo of the album with a thumbnail.
const char* kCoverRef =
    "CASE WHEN a.cover_photo_id IS NOT NULL"
    " THEN (SELECT p.id FROM photos p WHERE p.id = a.cover_photo_id AND COALESCE(p.thumbnail_key, '') <> '')"
    " ELSE (SELECT p.id FROM photos p WHERE p.album_id = a.id AND COALESCE(p.thumbnail_key, '') <> ''"
    " ORDER BY p.created_at LIMIT 1) END";

std::string thumbURLIfAny(db::Database& db, const std::string& secret, const std::optional<std::string>& photoId) {
  if (!photoId) return {};
  long long withThumb = 0;
  db::Session s(db);
  model::queryRows(s, "SELECT COUNT(*) FROM photos WHERE id = ? AND COALESCE(thumbnail_key, '') <> ''",
                   {*photoId}, [&](const soci::row& r) { withThumb = model::getInt(r, 0); });
  return withThumb ? mediasign::signedPhotoURL(secret, *photoId, "thumb") : std::string();
}

}  // namespace

http::Response AlbumHandler::list(http::Request& req) {
  const auto [page, limit] = photoPage(req, 20);
  const std::string group = req.queryOr("group_id");
  std::string where = "a.group_id IN (SELECT group_id FROM group_members WHERE user_id = ?)";
  model::Params params{req.identity.userId};
  if (!group.empty()) {
    where += crypto::isUuid(group) ? " AND a.group_id = ?" : " AND 1 = 0";
    if (crypto::isUuid(group)) params.emplace_back(group);
  }
  long long total = 0;
  boost::json::array data;
  if (!req.identity.userId.empty()) {
    try {
      db::Session s(db_);
      model::queryRows(s, "SELECT COUNT(*) FROM albums a WHERE " + where, params,
                       [&](const soci::row& r) { total = model::getInt(r, 0); });
      params.emplace_back(limit);
      params.emplace_back(model::pageOffset(page, limit));
      model::queryRows(
          s,
          "SELECT " + model::columns<model::Album>(db_, "a") +
              ", (SELECT COUNT(*) FROM photos p WHERE p.album_id = a.id), " + kCoverRef +
              " FROM albums a WHERE " + where + " ORDER BY a.updated_at DESC LIMIT ? OFFSET ?",
          params, [&](const soci::row& r) {
            object o = model::toJson(model::read<model::Album>(r, 0));
            o["photo_count"] = model::getInt(r, 7);
            if (auto cover = model::getOptText(r, 8)) {
              o["cover_url"] = mediasign::signedPhotoURL(cfg_.MediaURLSecret, *cover, "thumb");
            }
            data.push_back(std::move(o));
          });
    } catch (const std::exception& e) {
      log::error("failed to list albums", {{"error", e.what()}});
      throw http::HttpError(500, "failed to list albums", e.what());
    }
  }
  object out;
  out["data"] = std::move(data);
  out["limit"] = limit;
  out["page"] = page;
  out["total"] = total;
  return http::Response::json(out);
}

http::Response AlbumHandler::create(http::Request& req) {
  const auto body = req.jsonObject();
  const auto title = http::bodyText(body, "title");
  const auto description = http::bodyText(body, "description");
  const auto groupId = http::bodyText(body, "group_id");
  http::checkLength("title", title);
  http::checkLength("description", description);
  if (!title || title->empty()) throw http::HttpError(400, "title is required");
  if (!groupId || groupId->empty()) throw http::HttpError(400, "group_id is required");
  if (!crypto::isUuid(*groupId)) throw http::HttpError(404, "group not found");
  auth::RequireGroupMember(db_, req.identity, *groupId);
  model::Album album;
  album.group_id = *groupId;
  album.title = *title;
  album.description = description.value_or("");
  try {
    db::Session s(db_);
    model::insert(s, album);
  } catch (const std::exception& e) {
    log::error("failed to create album", {{"error", e.what()}});
    throw http::HttpError(500, std::string("failed to create album: ") + e.what());
  }
  return http::Response::json(201, model::toJson(album));
}

http::Response AlbumHandler::get(http::Request& req) {
  const model::Album album = albumInScope(db_, req, req.param("id"));
  long long count = 0;
  boost::json::array trips;
  std::string coverURL;
  try {
    db::Session s(db_);
    count = model::count<model::Photo>(s, {"album_id = ?", {album.id}});
    model::Query linked{"id IN (SELECT trip_id FROM trip_albums WHERE album_id = ?)", {album.id}};
    linked.withDeleted = true;
    trips = model::toJson(model::select<model::Trip>(s, linked));
  } catch (...) {
    http::failWith(500, "failed to load album");
  }
  coverURL = thumbURLIfAny(db_, cfg_.MediaURLSecret, album.cover_photo_id);
  object out;
  out["cover_photo_id"] = album.cover_photo_id ? boost::json::value(*album.cover_photo_id) : nullptr;
  out["cover_url"] = coverURL;
  out["created_at"] = formatRFC3339(album.created_at);
  out["description"] = album.description;
  out["id"] = album.id;
  out["photo_count"] = count;
  out["title"] = album.title;
  out["trips"] = std::move(trips);
  out["updated_at"] = formatRFC3339(album.updated_at);
  return http::Response::json(out);
}

http::Response AlbumHandler::update(http::Request& req) {
  const auto body = req.jsonObject();
  const auto title = http::bodyText(body, "title");
  const auto description = http::bodyText(body, "description");
  http::checkLength("title", title);
  http::checkLength("description", description);
  const model::Album album = albumInScope(db_, req, req.param("id"));
  // A body without either field still refreshes updated_at and answers the album.
  model::Changes changes;
  if (title) changes.emplace_back("title", *title);
  if (description) changes.emplace_back("description", *description);
  std::optional<model::Album> after;
  try {
    db::Session s(db_);
    if (model::update<model::Album>(s, album.id, changes) == 0) throw albumNotFound();
    after = model::findByID<model::Album>(s, album.id);
  } catch (...) {
    http::failWith(500, "failed to update album");
  }
  if (!after) throw albumNotFound();
  return http::Response::json(model::toJson(*after));
}

http::Response AlbumHandler::remove(http::Request& req) {
  const model::Album album = albumInScope(db_, req, req.param("id"));
  try {
    db::Tx tx(db_);
    model::detachPhotos(tx, model::PhotoLink::Album, "= ?", {album.id}, req.identity.userId);
    model::exec(tx, "DELETE FROM trip_albums WHERE album_id = ?", {album.id});
    model::deleteByID<model::Album>(tx, album.id);
    tx.commit();
  } catch (const std::exception& e) {
    log::error("failed to delete album", {{"error", e.what()}});
  }
  return http::Response::noContent();
}

http::Response AlbumHandler::setCover(http::Request& req) {
  const auto body = req.jsonObject();
  const auto photoId = http::bodyText(body, "photo_id");
  const model::Album album = albumInScope(db_, req, req.param("id"));
  const auto photo = photoId ? findPhoto(db_, req.identity.userId, *photoId) : std::nullopt;
  if (!photo) throw http::HttpError(404, "photo not found");
  long long changed = 0;
  try {
    db::Tx tx(db_);
    // Every member of the album's group sees the cover, so it must be a photo they already see:
    // one in the album, or one of the group's (of its trips or albums), not one the caller
    // sees some other way.
    const bool inAlbum = photo->album_id == album.id;
    if (!inAlbum && (!album.group_id || photoGroup(tx, photo->trip_id, photo->album_id) != album.group_id)) {
      throw http::HttpError(404, "photo not found");
    }
    changed = model::update<model::Album>(tx, album.id, {{"cover_photo_id", *photoId}});
    tx.commit();
  } catch (...) {
    http::failWith(500, "failed to update album");
  }
  if (changed == 0) throw albumNotFound();
  return http::Response::json(object{{"message", "cover updated"}});
}

http::Response AlbumHandler::listPhotos(http::Request& req) {
  const auto [page, limit] = photoPage(req, 50);
  const model::Album album = albumInScope(db_, req, req.param("id"));
  model::Query q{"album_id = ?", {album.id}};
  auto [rows, total] = selectPhotoPage(db_, std::move(q), page, limit, "failed to list album photos");
  for (auto& p : rows) p.user_id.reset();
  return photoListResponse(rows, total, page, limit, cfg_.MediaURLSecret);
}

http::Response AlbumHandler::addPhotos(http::Request& req) {
  const auto body = req.jsonObject();
  const auto it = body.find("photo_ids");
  if (it != body.end() && !it->value().is_null() && !it->value().is_array()) {
    throw http::HttpError(400, "invalid request body");
  }
  if (it == body.end() || it->value().is_null() || it->value().as_array().empty()) {
    throw http::HttpError(400, "photo_ids is required");
  }
  std::vector<std::string> ids;
  for (const auto& v : it->value().as_array()) {
    if (!v.is_string()) throw http::HttpError(400, "invalid request body");
    std::string id(v.as_string());
    // An id that is no uuid names no photo (and PostgreSQL would refuse to compare it).
    if (crypto::isUuid(id)) ids.push_back(std::move(id));
  }
  const model::Album album = albumInScope(db_, req, req.param("id"));
  if (ids.empty()) return http::Response::json(object{{"updated", 0}});
  model::Params params{album.id};
  const std::string in = model::inList(ids, params);
  params.emplace_back(req.identity.userId);
  long long updated = 0;
  try {
    db::Session s(db_);
    updated = model::exec(
        s,
        "UPDATE photos SET album_id = ? WHERE id IN (" + in +
            ") AND COALESCE((SELECT group_id FROM trips WHERE id = photos.trip_id),"
            " (SELECT group_id FROM albums WHERE id = photos.album_id))"
            " IN (SELECT group_id FROM group_members WHERE user_id = ?)",
        params);
  } catch (...) {
    http::failWith(500, "failed to add photos");
  }
  return http::Response::json(object{{"updated", updated}});
}

http::Response AlbumHandler::removePhoto(http::Request& req) {
  const model::Album album = albumInScope(db_, req, req.param("id"));
  const std::string photoId = req.param("photoId");
  long long changed = 0;
  if (crypto::isUuid(photoId)) {
    try {
      db::Session s(db_);
      changed = model::exec(s, "UPDATE photos SET album_id = NULL WHERE id = ? AND album_id = ?",
                            {photoId, album.id});
    } catch (...) {
      http::failWith(500, "failed to remove photo");
    }
  }
  if (changed == 0) throw http::HttpError(404, "photo not found in this album");
  return http::Response::json(object{{"message", "photo removed from album"}});
}

http::Response AlbumHandler::linkTrip(http::Request& req) {
  const auto body = req.jsonObject();
  const std::string tripId = http::bodyText(body, "trip_id").value_or("");
  const model::Album album = albumInScope(db_, req, req.param("id"));
  std::optional<model::Trip> trip;
  try {
    db::Session s(db_);
    trip = model::findByID<model::Trip>(s, tripId);
  } catch (...) {
    http::failWith(500, "failed to load trip");
  }
  if (!trip) throw http::HttpError(404, "trip not found");
  if (!album.group_id || !trip->group_id || *album.group_id != *trip->group_id) {
    throw http::HttpError(403, "trip and album must belong to the same group to link");
  }
  model::TripAlbum link{trip->id, album.id};
  try {
    db::Session s(db_);
    model::insert(s, link);
  } catch (const std::exception& e) {
    throw http::HttpError(409, "trip already linked", e.what());
  }
  return http::Response::json(201, model::toJson(link));
}

http::Response AlbumHandler::unlinkTrip(http::Request& req) {
  const model::Album album = albumInScope(db_, req, req.param("id"));
  const std::string tripId = req.param("tripId");
  long long removed = 0;
  if (crypto::isUuid(tripId)) {
    try {
      db::Session s(db_);
      removed = model::exec(s, "DELETE FROM trip_albums WHERE album_id = ? AND trip_id = ?", {album.id, tripId});
    } catch (...) {
      http::failWith(500, "failed to unlink trip");
    }
  }
  if (removed == 0) throw http::HttpError(404, "link not found");
  return http::Response::noContent();
}

http::Response AlbumHandler::upload(http::Request& req) {
  const model::Album album = albumInScope(db_, req, req.param("id"));
  const UploadForm up = readUploadForm(req);
  if (!up.placeId.empty()) {
    db::Session s(db_);
    requirePlaceInGroup(s, up.placeId, album.group_id);
  }
  const photo::PhotoResult result =
      processUpload(up, [&](std::string_view bytes) { return photos_->ProcessAndUploadToAlbum(bytes, album.id); });
  model::Photo row = photoRow(result, req.identity.userId);
  row.album_id = album.id;
  if (!up.placeId.empty()) row.place_id = up.placeId;
  try {
    db::Session s(db_);
    model::insert(s, row);
  } catch (const std::exception& e) {
    log::error("failed to save photo", {{"error", e.what()}});
    throw http::HttpError(500, "failed to save photo", e.what());
  }
  return photoUploadAnswer(row, cfg_.MediaURLSecret);
}

}  // namespace wl::handler
