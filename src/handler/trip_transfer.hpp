#pragma once
// A trip as one JSON document (export and import), and as calendar and map files. One object
// per process, shared by the routes; safe from any thread.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class TripTransferHandler {
 public:
  TripTransferHandler(db::Database& db, const Clock& clock, ImportLimits importLimits)
      : db_(db), clock_(clock), importLimits_(importLimits) {}

  http::Response exportTrip(http::Request& req);
  http::Response importTrip(http::Request& req);
  http::Response exportCalendar(http::Request& req);
  http::Response exportGpx(http::Request& req);

 private:
  db::Database& db_;
  const Clock& clock_;
  const ImportLimits importLimits_;
};

}  // namespace wl::handler
