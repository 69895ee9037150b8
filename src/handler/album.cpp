/*
 * Translates album requests into calls to the photo operations and renders what they return. A
 * handler reads its parameters and body, passes them on with req.identity, and unwraps the outcome
 * with orFail; who may do what is left to the operation called. Media links are not taken from
 * stored text but signed with cfg_.MediaURLSecret while the answer is rendered.
 */
#include "handler/album.hpp"

#include <boost/json.hpp>

#include "handler/error_answer.hpp"
#include "handler/photo.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "mediasign/mediasign.hpp"
#include "photo/albums.hpp"

namespace wl::handler {

namespace {

using boost::json::object;

// The list form extends the model's own JSON. Without a cover the cover_url key is left out,
// unlike the details form below, which then sends an empty string.
object render(const photo::AlbumSummary& a, const std::string& secret) {
  object o = model::toJson(a.album);
  o["photo_count"] = a.photoCount;
  if (a.coverPhotoId) o["cover_url"] = mediasign::signedPhotoURL(secret, *a.coverPhotoId, "thumb");
  return o;
}

// The details form is built key by key in alphabetical order, and boost::json keeps insertion
// order, so a new key belongs at its sorted place. A missing cover shows as a null cover_photo_id
// and an empty cover_url.
object render(const photo::AlbumDetails& d, const std::string& secret) {
  const model::Album& album = d.album;
  object out;
  out["cover_photo_id"] = album.cover_photo_id ? boost::json::value(*album.cover_photo_id) : nullptr;
  // Dereferencing cover_photo_id relies on coverHasThumbnail being true only when a cover id is
  // set.
  out["cover_url"] =
      d.coverHasThumbnail ? mediasign::signedPhotoURL(secret, *album.cover_photo_id, "thumb") : std::string();
  out["created_at"] = formatRFC3339(album.created_at);
  out["description"] = album.description;
  out["id"] = album.id;
  out["photo_count"] = d.photoCount;
  out["title"] = album.title;
  out["trips"] = model::toJson(d.trips);
  out["updated_at"] = formatRFC3339(album.updated_at);
  return out;
}

// The "photo_ids" array of strings; 400 "photo_ids is required" when missing or empty.
std::vector<std::string> photoIds(const boost::json::object& body) {
  const auto it = body.find("photo_ids");
  // A value of the wrong type is sorted out first, because as_array() below needs an array. It
  // also gets a different message: "photo_ids": "x" is an invalid body, while null or [] counts as
  // missing.
  if (it != body.end() && !it->value().is_null() && !it->value().is_array()) {
    throw http::HttpError(400, "invalid request body");
  }
  if (it == body.end() || it->value().is_null() || it->value().as_array().empty()) {
    throw http::HttpError(400, "photo_ids is required");
  }
  std::vector<std::string> ids;
  for (const auto& v : it->value().as_array()) {
    // One element that is not a string refuses the whole request: ["a", 7] adds nothing, not even
    // "a".
    if (!v.is_string()) throw http::HttpError(400, "invalid request body");
    ids.emplace_back(v.as_string());
  }
  return ids;
}

}  // namespace

http::Response AlbumHandler::list(http::Request& req) {
  const auto page = photoPage(req, 20);
  const auto albums = orFail(photo::listAlbums(db_, req.identity, req.queryOr("group_id"), page));
  boost::json::array data;
  for (const auto& a : albums.rows) data.push_back(render(a, cfg_.MediaURLSecret));
  object out;
  out["data"] = std::move(data);
  out["limit"] = page.limit;
  out["page"] = page.page;
  // The total comes from the operation, not from the length of data, which holds just the rows of
  // this page.
  out["total"] = albums.total;
  return http::Response::json(out);
}

http::Response AlbumHandler::create(http::Request& req) {
  const auto body = req.jsonObject();
  // These stay optionals on the way to createAlbum, so it can tell a field that was not sent from
  // an empty one.
  const auto title = http::bodyText(body, "title");
  const auto description = http::bodyText(body, "description");
  const auto groupId = http::bodyText(body, "group_id");
  http::checkLength("title", title);
  http::checkLength("description", description);
  const auto album = orFail(photo::createAlbum(db_, req.identity, title, description, groupId));
  return http::Response::json(201, model::toJson(album));
}

http::Response AlbumHandler::get(http::Request& req) {
  const auto details = orFail(photo::albumDetails(db_, req.identity, req.param("id")));
  return http::Response::json(render(details, cfg_.MediaURLSecret));
}

http::Response AlbumHandler::update(http::Request& req) {
  const auto body = req.jsonObject();
  const auto title = http::bodyText(body, "title");
  const auto description = http::bodyText(body, "description");
  http::checkLength("title", title);
  http::checkLength("description", description);
  // As in create, an absent title or description arrives as an empty optional, distinct from "",
  // and updateAlbum decides what each means.
  const auto album = orFail(photo::updateAlbum(db_, req.identity, req.param("id"), title, description));
  return http::Response::json(model::toJson(album));
}

http::Response AlbumHandler::remove(http::Request& req) {
  orFail(photo::deleteAlbum(db_, req.identity, req.param("id")));
  return http::Response::noContent();
}

http::Response AlbumHandler::setCover(http::Request& req) {
  const auto body = req.jsonObject();
  orFail(photo::setAlbumCover(db_, req.identity, req.param("id"), http::bodyText(body, "photo_id")));
  return http::Response::json(object{{"message", "cover updated"}});
}

http::Response AlbumHandler::listPhotos(http::Request& req) {
  const auto page = photoPage(req, 50);
  const auto rows = orFail(photo::albumPhotos(db_, req.identity, req.param("id"), page));
  return photoListResponse(rows, page, cfg_.MediaURLSecret);
}

http::Response AlbumHandler::addPhotos(http::Request& req) {
  // The ids are parsed before the operation is called, so a malformed body fails before the album
  // is touched.
  const auto ids = photoIds(req.jsonObject());
  const long long updated = orFail(photo::addAlbumPhotos(db_, req.identity, req.param("id"), ids));
  return http::Response::json(object{{"updated", updated}});
}

http::Response AlbumHandler::removePhoto(http::Request& req) {
  orFail(photo::removeAlbumPhoto(db_, req.identity, req.param("id"), req.param("photoId")));
  return http::Response::json(object{{"message", "photo removed from album"}});
}

http::Response AlbumHandler::linkTrip(http::Request& req) {
  const auto body = req.jsonObject();
  // A missing trip_id becomes "", which leaves the answer for it to linkAlbumTrip.
  const std::string tripId = http::bodyText(body, "trip_id").value_or("");
  const auto link = orFail(photo::linkAlbumTrip(db_, req.identity, req.param("id"), tripId));
  return http::Response::json(201, model::toJson(link));
}

http::Response AlbumHandler::unlinkTrip(http::Request& req) {
  orFail(photo::unlinkAlbumTrip(db_, req.identity, req.param("id"), req.param("tripId")));
  return http::Response::noContent();
}

http::Response AlbumHandler::upload(http::Request& req) {
  // The target is resolved before the form is read, so a request refused for its album costs no
  // form parsing.
  const auto target = orFail(photo::albumUploadTarget(db_, req.identity, req.param("id")));
  const UploadForm up = readUploadForm(req);
  // Both up and view are named locals that live until the function returns, so whatever
  // uploadedFile hands on can refer to them throughout the upload.
  http::BodyView view;
  photo::Uploads uploads(db_, *photos_);
  const auto row = orFail(uploads.photo(target, up.placeId, uploadedFile(up, view)));
  return photoUploadAnswer(row, cfg_.MediaURLSecret);
}

}  // namespace wl::handler
