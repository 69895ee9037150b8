#pragma once
// Push subscriptions of paired devices and the server's VAPID public key. Only a request made
// with a device token can subscribe: a subscription belongs to the device that registered it,
// and revoking that device stops deliveries to it.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class PushHandler {
 public:
  PushHandler(db::Database& db, const Config& cfg) : db_(db), cfg_(cfg) {}
  http::Response vapidKey(http::Request& req);
  http::Response subscribe(http::Request& req);
  http::Response unsubscribe(http::Request& req);

 private:
  db::Database& db_;
  const Config& cfg_;
};

}  // namespace wl::handler
