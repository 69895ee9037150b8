#include "handler/preference.hpp"

#include <boost/json.hpp>
#include <optional>

#include "core/crypto.hpp"
#include "core/time.hpp"
#include "http/http_error.hpp"
#include "model/record.hpp"

namespace wl::handler {

namespace {

// The caller's stored preferences; nullopt when the caller has no (live) user row.
std::optional<model::JSON> loadPreferences(db::Database& db, const std::string& userId) {
  if (!crypto::isUuid(userId)) return std::nullopt;
  try {
    db::Session s(db);
    std::optional<model::JSON> prefs;
    model::queryRows(s, "SELECT preferences FROM users WHERE id = ? AND deleted_at IS NULL",
                     {userId}, [&](const soci::row& r) { prefs = model::getJSON(r, 0); });
    return prefs;
  } catch (...) {
    http::failWith(500, "failed to load preferences");
  }
}

}  // namespace

http::Response PreferenceHandler::get(http::Request& req) {
  auto prefs = loadPreferences(db_, req.identity.userId);
  if (!prefs) throw http::HttpError(401, "unauthorized");
  return http::Response::json(*prefs);
}

http::Response PreferenceHandler::update(http::Request& req) {
  if (!loadPreferences(db_, req.identity.userId)) throw http::HttpError(401, "unauthorized");
  boost::json::object prefs = req.jsonObject();
  try {
    db::Session s(db_);
    model::exec(s, "UPDATE users SET preferences = ?, updated_at = ? WHERE id = ?",
                {prefs, db_.clock().now(), req.identity.userId});
  } catch (...) {
    http::failWith(500, "failed to update preferences");
  }
  return http::Response::json(prefs);
}

}  // namespace wl::handler
