#include "handler/notification.hpp"

#include <boost/json.hpp>

#include "core/log.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "push/push_service.hpp"

namespace wl::handler {
namespace {

constexpr const char* kDefaultTestMessage = "Wandeloom test notification ✅";

}  // namespace

http::Response NotificationHandler::test(http::Request& req) {
  std::string message;
  try {
    message = http::bodyText(req.jsonObject(), "message").value_or("");
  } catch (const http::HttpError&) {
    // An unreadable body only means the default text.
  }
  if (message.empty()) message = kDefaultTestMessage;
  switch (push_->sendToUserInBackground(req.identity.userId, {"Wandeloom", message, ""})) {
    case push::BackgroundSend::Queued:
      break;
    case push::BackgroundSend::TooSoon:
      throw http::HttpError(429, "test notification already sent, try again later");
    case push::BackgroundSend::QueueFull:
      throw http::HttpError(503, "busy, try again");
  }
  log::info("sending test push notification", {{"user_id", req.identity.userId}});
  return http::Response::json(boost::json::object{{"message", "queued"}, {"success", true}});
}

}  // namespace wl::handler
