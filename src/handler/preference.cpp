#include "handler/preference.hpp"

#include <boost/json.hpp>

#include "handler/result_errors.hpp"
#include "preferences/preferences.hpp"

namespace wl::handler {

http::Response PreferenceHandler::get(http::Request& req) {
  return http::Response::json(take(preferences::getPreferences(db_, req.identity)));
}

http::Response PreferenceHandler::update(http::Request& req) {
  take(preferences::getPreferences(db_, req.identity));  // an unknown caller is answered before the body is read
  const boost::json::object prefs = req.jsonObject();
  take(preferences::savePreferences(db_, req.identity, prefs));
  return http::Response::json(prefs);
}

}  // namespace wl::handler
