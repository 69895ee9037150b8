#pragma once
// The API route table: every /api route in one place, with its guards.
#include "handler/deps.hpp"

namespace wl::http {
class Group;
class Router;
}

namespace wl::handler {

// Every /api route is registered here, in three steps the application calls in this order:
// POST /api/pair on the router itself, ahead of the /api group and its authentication;
// the /api/auth routes and /api/update-status; then the route table.
// REQUIRES (registerRoutes): deps.storage, deps.renders and deps.answers are set
// (app::composeServices sets what a caller left empty).
void registerPairRoute(http::Router& router, Deps& deps);
void registerAuthRoutes(http::Group& api, Deps& deps);
void registerRoutes(http::Group& api, Deps& deps);

}  // namespace wl::handler
