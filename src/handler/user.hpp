#pragma once
// People of the workspace: the admin's user list with pairing status, direct creation, the
// directory used to pick people, role and activity changes, the paid-API permission, and the
// hard deletion of users who never joined. One object per process; safe from any thread.
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class UserHandler {
 public:
  explicit UserHandler(db::Database& db) : db_(db) {}

  http::Response list(http::Request& req);
  http::Response create(http::Request& req);
  http::Response directory(http::Request& req);
  http::Response update(http::Request& req);
  http::Response setAllowPaidAPI(http::Request& req);
  http::Response remove(http::Request& req);

 private:
  db::Database& db_;
};

}  // namespace wl::handler
