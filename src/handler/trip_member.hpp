#pragma once
// Explicit trip members (editors and viewers beside the group) and one-time share links
// whose code makes the person who pairs with it a member of the trip. One object per
// process, shared by the routes; safe from any thread.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class TripMemberHandler {
 public:
  TripMemberHandler(db::Database& db, Config& cfg) : db_(db), cfg_(cfg) {}

  http::Response listMembers(http::Request& req);
  http::Response inviteMember(http::Request& req);
  http::Response shareTrip(http::Request& req);
  http::Response removeMember(http::Request& req);

 private:
  db::Database& db_;
  Config& cfg_;
};

}  // namespace wl::handler
