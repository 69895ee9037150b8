/*
 * Declares the HTTP endpoints for groups as one class that keeps no state between requests beyond
 * its two references; each method takes a request and returns the answer, and failures leave as
 * exceptions.
 */
#pragma once
// Groups, their rosters and their chat messages.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class GroupHandler {
 public:
  GroupHandler(db::Database& db, Config& cfg) : db_(db), cfg_(cfg) {}
  http::Response create(http::Request& req);
  http::Response list(http::Request& req);
  http::Response remove(http::Request& req);
  http::Response listMembers(http::Request& req);
  http::Response addMember(http::Request& req);
  http::Response removeMember(http::Request& req);
  http::Response listMessages(http::Request& req);
  http::Response createMessage(http::Request& req);

 private:
  // Both are borrowed, so the database and the configuration must outlive the handler.
  db::Database& db_;
  Config& cfg_;
};

}  // namespace wl::handler
