#include "handler/preference.hpp"

#include <boost/json.hpp>

#include "handler/error_answer.hpp"
#include "preferences/preferences.hpp"

namespace wl::handler {

http::Response PreferenceHandler::get(http::Request& req) {
  return http::Response::json(orFail(preferences::getPreferences(db_, req.identity)));
}

http::Response PreferenceHandler::update(http::Request& req) {
  orFail(preferences::getPreferences(db_, req.identity));  // an unknown caller is answered before the body is read
  const boost::json::object prefs = req.jsonObject();
  orFail(preferences::savePreferences(db_, req.identity, prefs));
  return http::Response::json(prefs);
}

}  // namespace wl::handler
