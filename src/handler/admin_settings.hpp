#pragma once
// Administrator settings: workspace name and Google key. Changes are saved to app_settings
// and published to Config at once, so the next request sees them. Beside them, read only, the
// server's status (version, public address, tunnel, a pending hub binding code).
#include "handler/deps.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace wl::handler {

class AdminSettingsHandler {
 public:
  AdminSettingsHandler(db::Database& db, Config& cfg) : db_(db), cfg_(cfg) {}
  http::Response get(http::Request& req);
  http::Response update(http::Request& req);
  http::Response status(http::Request& req);

 private:
  http::Response current();
  db::Database& db_;
  Config& cfg_;
};

}  // namespace wl::handler
