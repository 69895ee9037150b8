#include "handler/push.hpp"

#include <boost/json.hpp>

#include "core/text.hpp"
#include "http/body_fields.hpp"
#include "http/http_error.hpp"
#include "push/subscriptions.hpp"
#include "push/web_push.hpp"

namespace wl::handler {
namespace {

using http::bodyText;

// Push services are reached over http(s) only; anything else could never be delivered to.
bool deliverableEndpoint(const std::string& endpoint) {
  try {
    push::endpointAudience(endpoint);
    return true;
  } catch (const push::WebPushError&) {
    return false;
  }
}

std::string endpointOf(const boost::json::object& body) {
  auto endpoint = bodyText(body, "endpoint");
  http::checkLength("endpoint", endpoint);
  return trimSpace(endpoint.value_or(""));
}

}  // namespace

http::Response PushHandler::vapidKey(http::Request&) {
  return http::Response::json(boost::json::object{{"public_key", cfg_.VAPIDPublicKey}});
}

http::Response PushHandler::subscribe(http::Request& req) {
  const auto body = req.jsonObject();
  const std::string endpoint = endpointOf(body);
  std::string p256dh, auth;
  if (auto keys = http::bodyObject(body, "keys")) {
    p256dh = bodyText(*keys, "p256dh").value_or("");
    auth = bodyText(*keys, "auth").value_or("");
  }
  if (endpoint.empty() || p256dh.empty() || auth.empty()) throw http::HttpError(400, "endpoint/keys are required");
  if (req.identity.deviceTokenId.empty()) {
    throw http::HttpError(400, "push subscriptions are limited to paired devices (device token auth required)");
  }
  // Checked now rather than failing every later send to this subscription.
  if (!deliverableEndpoint(endpoint) || !push::validSubscriptionKeys(p256dh, auth)) {
    throw http::HttpError(400, "invalid subscription keys");
  }
  try {
    push::saveSubscription(db_, req.identity.userId, req.identity.deviceTokenId, endpoint, p256dh, auth);
  } catch (...) {
    http::failWith(500, "failed to save push subscription");
  }
  return http::Response::noContent();
}

http::Response PushHandler::unsubscribe(http::Request& req) {
  const std::string endpoint = endpointOf(req.jsonObject());
  if (endpoint.empty()) throw http::HttpError(400, "endpoint is required");
  try {
    push::removeSubscription(db_, req.identity.userId, endpoint);
  } catch (...) {
    http::failWith(500, "failed to remove push subscription");
  }
  return http::Response::noContent();
}

}  // namespace wl::handler
