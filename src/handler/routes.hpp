#pragma once
// The API route table: every /api route in one place, with its guards.
#include <chrono>
#include <functional>
#include <thread>

#include "core/clock.hpp"
#include "core/config.hpp"

namespace wl::db {
class Database;
}
namespace wl::http {
class Group;
class Router;
}

namespace wl::handler {

// The shared objects every handler object holds by reference, made once at start. Outside
// dependencies come in here rather than through globals, so tests can hand in stand-ins. The
// clock is also the database's (buildRouter installs it there), so stamped rows agree with it.
struct Deps {
  Config& cfg;
  db::Database& db;
  const Clock& clock = systemClock();
  // Waits between paced outside calls (place backfill keeps to Nominatim's rate); tests hand
  // in one that only records the waits.
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// Every /api route is registered here, in three steps the application calls in this order:
// POST /api/pair on the router itself, ahead of the /api group and its authentication;
// the /api/auth routes and /api/update-status; then the route table.
void RegisterPairRoute(http::Router& router, Deps& deps);
void registerAuthRoutes(http::Group& api, Deps& deps);
void registerRoutes(http::Group& api, Deps& deps);

}  // namespace wl::handler
