#pragma once
// The API route table: every /api route in one place, with its guards.
#include "core/config.hpp"

namespace wl::db {
class Database;
}
namespace wl::http {
class Group;
}

namespace wl::handler {

// The shared objects every handler object holds by reference.
struct Deps {
  Config& cfg;
  db::Database& db;
};

void registerRoutes(http::Group& api, Deps& deps);

}  // namespace wl::handler
