#pragma once
// Events shared by the whole server: list, create (upsert by source address), update, delete,
// the events that match a trip's stops, and adding an event to a trip's itinerary.
// One object per process, shared by the routes; safe from any thread.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class EventHandler {
 public:
  EventHandler(db::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

  http::Response list(http::Request& req);
  http::Response create(http::Request& req);
  http::Response listMatches(http::Request& req);
  http::Response update(http::Request& req);
  http::Response remove(http::Request& req);
  http::Response addToTrip(http::Request& req);

 private:
  db::Database& db_;
  const Clock& clock_;
};

}  // namespace wl::handler
