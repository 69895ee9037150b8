/*
 * Turns the JSON bodies of the push routes into calls of the push module, made under the caller's
 * identity. The endpoint names the subscription both when it is added and when it is removed, so
 * the removal also reads a body.
 */
#include "handler/push.hpp"

#include <boost/json.hpp>

#include "handler/error_answer.hpp"
#include "http/body_fields.hpp"
#include "push/subscribing.hpp"

namespace wl::handler {

namespace {

using http::bodyText;

std::string endpointOf(const boost::json::object& body) {
  auto endpoint = bodyText(body, "endpoint");
  http::checkLength("endpoint", endpoint);
  return endpoint.value_or("");
}

}  // namespace

http::Response PushHandler::vapidKey(http::Request&) {
  return http::Response::json(boost::json::object{{"public_key", cfg_.VAPIDPublicKey}});
}

http::Response PushHandler::subscribe(http::Request& req) {
  const auto body = req.jsonObject();
  push::NewSubscription subscription;
  subscription.endpoint = endpointOf(body);
  // A body without keys is not refused here; what was read is passed on to push::subscribe.
  if (auto keys = http::bodyObject(body, "keys")) {
    subscription.p256dh = bodyText(*keys, "p256dh").value_or("");
    subscription.auth = bodyText(*keys, "auth").value_or("");
  }
  orFail(push::subscribe(db_, req.identity, subscription));
  return http::Response::noContent();
}

http::Response PushHandler::unsubscribe(http::Request& req) {
  orFail(push::unsubscribe(db_, req.identity, endpointOf(req.jsonObject())));
  return http::Response::noContent();
}

}  // namespace wl::handler
