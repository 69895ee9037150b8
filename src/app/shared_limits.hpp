#pragma once
// Rate-limit windows counted in PostgreSQL's `rate_windows`, shared by every server instance,
// while more than one instance is live; a single instance counts in memory as before. A
// failed count is logged and the request counted locally, so a database hiccup neither locks
// everyone out nor lets the limit fall away on the instance that saw it.
#include <functional>
#include <memory>

#include "http/shared_rate_limit.hpp"

namespace wl::db {
class Database;
}

namespace wl::app {

// `liveInstances` tells how many instances are live now (any thread may call it).
std::shared_ptr<http::SharedWindows> databaseWindows(db::Database& db, std::function<int()> liveInstances);

}  // namespace wl::app
