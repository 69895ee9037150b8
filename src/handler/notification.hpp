#pragma once
// The test notification: answered at once, delivered to the caller's devices in the background.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class NotificationHandler {
 public:
  explicit NotificationHandler(std::shared_ptr<push::Notifier> push) : push_(std::move(push)) {}
  http::Response test(http::Request& req);

 private:
  std::shared_ptr<push::Notifier> push_;
};

}  // namespace wl::handler
