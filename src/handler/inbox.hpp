#pragma once
// Each user's private inbox of links and notes waiting to be processed. Every operation is
// limited to the caller's own items; another user's item is answered like a missing one.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class InboxHandler {
 public:
  explicit InboxHandler(db::Database& db) : db_(db) {}
  http::Response create(http::Request& req);
  http::Response list(http::Request& req);
  http::Response update(http::Request& req);
  http::Response remove(http::Request& req);

 private:
  db::Database& db_;
};

}  // namespace wl::handler
