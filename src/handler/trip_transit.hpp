#pragma once
// Transit legs between a trip's stops: recompute them all from route matrices, or pin the mode
// of one. The work is in trips/transit.hpp. One object per process, shared by the routes;
// safe from any thread.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class TripTransitHandler {
 public:
  TripTransitHandler(db::Database& db, Config& cfg) : db_(db), cfg_(cfg) {}

  http::Response computeTransit(http::Request& req);
  http::Response computeSegmentTransit(http::Request& req);

 private:
  db::Database& db_;
  Config& cfg_;
};

}  // namespace wl::handler
