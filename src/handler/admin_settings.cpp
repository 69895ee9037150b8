#include "handler/admin_settings.hpp"

#include <boost/json.hpp>

#include "db/settings.hpp"
#include "handler/auth.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "pairing/offer.hpp"

namespace wl::handler {

using pairing::resolveConnectPublicURL;
using http::bodyText;

namespace {

bool boolField(const boost::json::object& body, std::string_view key) {
  const auto* v = body.if_contains(key);
  if (!v || v->is_null()) return false;
  if (!v->is_bool()) throw http::HttpError(400, "invalid request body");
  return v->as_bool();
}

void save(db::Database& db, std::string_view key, std::string_view value,
          std::string_view failure) {
  try {
    db::SaveSetting(db, key, value);
  } catch (...) {
    http::failWith(500, std::string(failure));
  }
}

}  // namespace

http::Response AdminSettingsHandler::current() {
  const std::string key = cfg_.googlePlacesKey();
  return http::Response::json(boost::json::object{
      {"workspace_name", cfg_.workspaceName()},
      {"connect_public_url", resolveConnectPublicURL(db_)},
      {"google_places_key_set", !key.empty()},
      {"google_places_key_tail", secretMaskTail(key)},
  });
}

http::Response AdminSettingsHandler::get(http::Request&) { return current(); }

http::Response AdminSettingsHandler::update(http::Request& req) {
  const boost::json::object body = req.jsonObject();
  const std::string workspace = bodyText(body, "workspace_name").value_or("");
  const std::string key = bodyText(body, "google_places_key").value_or("");
  const bool clearKey = boolField(body, "google_places_key_clear");

  save(db_, "workspace_name", workspace, "failed to save workspace name");
  cfg_.setWorkspaceName(workspace);
  if (!key.empty()) {
    save(db_, "google_places_api_key", key, "failed to save google places key");
    cfg_.setGooglePlacesKey(key);
  } else if (clearKey) {
    save(db_, "google_places_api_key", "", "failed to clear google places key");
    cfg_.setGooglePlacesKey("");
  }
  return current();
}

}  // namespace wl::handler
