#pragma once
// The group place library: paged search, country/city filter values, creation with
// de-duplication by Google place id, partial update, archive and delete guarded by trip
// references, and the two map queries (near a point, inside a box). Every operation sees
// only places of the caller's groups (place_scope.hpp). One object serves all threads.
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
  http::Response setStatus(http::Request& req, const char* status, const char* message);

  db::Database& db_;
  Config& cfg_;
};

}  // namespace wl::handler
