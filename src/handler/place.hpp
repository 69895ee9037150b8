#pragma once
// The routes of the group place library: each parses the request, calls the operation of
// src/places (places.hpp: search, filter values, the two map queries, create, update, archive,
// delete) and renders its answer. One object serves all threads.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class PlaceHandler {
 public:
  PlaceHandler(db::Database& db, Config& cfg) : db_(db), cfg_(cfg) {}
  http::Response list(http::Request& req);
  http::Response create(http::Request& req);
  http::Response filters(http::Request& req);
  http::Response getNearby(http::Request& req);
  http::Response getInBounds(http::Request& req);
  http::Response get(http::Request& req);
  http::Response update(http::Request& req);
  http::Response remove(http::Request& req);
  http::Response archive(http::Request& req);
  http::Response unarchive(http::Request& req);
  // place_photo.cpp
  http::Response servePhoto(http::Request& req);

 private:
  db::Database& db_;
  Config& cfg_;
};

}  // namespace wl::handler
