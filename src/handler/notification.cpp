#include "handler/notification.hpp"

#include <boost/json.hpp>

#include "handler/error_answer.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "push/subscribing.hpp"

namespace wl::handler {

http::Response NotificationHandler::test(http::Request& req) {
  std::string message;
  try {
    message = http::bodyText(req.jsonObject(), "message").value_or("");
  } catch (const http::HttpError&) {
    // An unreadable body only means the default text.
  }
  orFail(push::sendTestNotification(*push_, req.identity, std::move(message)));
  return http::Response::json(boost::json::object{{"message", "queued"}, {"success", true}});
}

}  // namespace wl::handler
