#pragma once
// The trip resource (list, create, get, update, delete) and its timeline, with the JSON forms
// of their answers that any caller of the trip operations renders with. Parse → call the
// operation in trips/ → render. One object per process, shared by the routes; safe from any
// thread.
#include <boost/json/object.hpp>

#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "trips/trip_ops.hpp"

namespace wl::handler {

// The 409 body of a shortening that would strand stops or blocks, `days` the new day count.
boost::json::object strandedJson(long long days, const trips::PlansBeyond& plans);

class TripHandler {
 public:
  TripHandler(db::Database& db, Config& cfg) : db_(db), cfg_(cfg) {}

  // trip.cpp
  http::Response list(http::Request& req);
  http::Response create(http::Request& req);
  http::Response get(http::Request& req);
  http::Response update(http::Request& req);
  http::Response remove(http::Request& req);

  // trip_timeline.cpp
  http::Response timeline(http::Request& req);

 private:
  db::Database& db_;
  Config& cfg_;
};

}  // namespace wl::handler
