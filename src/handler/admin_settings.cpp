/*
 * Answers the administrator's requests to read and change the workspace settings and to see the
 * server's status. A change is parsed into a SettingsChange, applied by pairing::changeSettings,
 * and then answered through current(), the same path a plain read takes, so both return the same
 * fields.
 */
#include "handler/admin_settings.hpp"

#include <boost/json.hpp>

#include "handler/auth.hpp"
#include "handler/error_answer.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "hub/server_status.hpp"
#include "pairing/workspace_settings.hpp"

namespace wl::handler {

using http::bodyText;

namespace {

// Missing and null both mean false. Other types are refused, not converted, so 1 or "true" gives a
// 400.
bool boolField(const boost::json::object& body, std::string_view key) {
  const auto* v = body.if_contains(key);
  if (!v || v->is_null()) return false;
  if (!v->is_bool()) throw http::HttpError(400, "invalid request body");
  return v->as_bool();
}

}  // namespace

// The Google key itself stays out of the answer: a client sees whether one is set and its masked
// tail, "1234" for "abcd1234".
http::Response AdminSettingsHandler::current() {
  const auto settings = orFail(pairing::readSettings(db_, cfg_));
  return http::Response::json(boost::json::object{
      {"workspace_name", settings.workspaceName},
      {"connect_public_url", settings.connectPublicUrl},
      {"google_places_key_set", !settings.googlePlacesKey.empty()},
      {"google_places_key_tail", secretMaskTail(settings.googlePlacesKey)},
  });
}

http::Response AdminSettingsHandler::get(http::Request&) { return current(); }

http::Response AdminSettingsHandler::update(http::Request& req) {
  const boost::json::object body = req.jsonObject();
  pairing::SettingsChange change;
  // A missing field and an empty one both become "" here, so removing the key needs the separate
  // clear flag below.
  change.workspaceName = bodyText(body, "workspace_name").value_or("");
  change.googlePlacesKey = bodyText(body, "google_places_key").value_or("");
  change.clearGooglePlacesKey = boolField(body, "google_places_key_clear");
  orFail(pairing::changeSettings(db_, cfg_, change));
  return current();
}

// {"version", "public_url", "tunnel": {"state"}, "binding": null or {"user_code",
// "verification_uri", "expires_at"}} in that order.
http::Response AdminSettingsHandler::status(http::Request&) {
  const auto s = orFail(hub::readServerStatus(db_));
  // A default boost::json::value is null, which is what the client gets when no binding is
  // pending.
  boost::json::value binding;
  if (s.binding) {
    binding = boost::json::object{{"user_code", s.binding->userCode},
                                  {"verification_uri", s.binding->verificationUri},
                                  {"expires_at", formatRFC3339(s.binding->expiresAt)}};
  }
  return http::Response::json(boost::json::object{
      {"version", s.version},
      {"public_url", s.publicUrl},
      {"tunnel", boost::json::object{{"state", s.tunnelState}}},
      {"binding", std::move(binding)},
  });
}

}  // namespace wl::handler
