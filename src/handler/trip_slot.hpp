#pragma once
// Time slots: the blocks of a trip day seen through the older slots API. Access failures go
// through the common error body; every other failure is answered directly with its own code.
// One object per process, shared by the routes; safe from any thread.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class TripSlotHandler {
 public:
  explicit TripSlotHandler(db::Database& db) : db_(db) {}
  http::Response create(http::Request& req);
  http::Response list(http::Request& req);
  http::Response update(http::Request& req);
  http::Response remove(http::Request& req);
  http::Response addPlace(http::Request& req);

 private:
  db::Database& db_;
};

}  // namespace wl::handler
