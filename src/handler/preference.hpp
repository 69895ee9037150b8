#pragma once
// The caller's free-form client preferences (the users.preferences JSON object).
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class PreferenceHandler {
 public:
  explicit PreferenceHandler(db::Database& db) : db_(db) {}
  http::Response get(http::Request& req);
  http::Response update(http::Request& req);

 private:
  db::Database& db_;
};

}  // namespace wl::handler
