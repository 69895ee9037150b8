#pragma once
// The memory a quiet server can hand back from the database layer: every SQLite connection
// keeps a page cache of its own (up to 2 MB each), filled by the last burst of reads and kept
// until the connection closes. Freed here when the server has gone quiet, the pages are read
// again from the file (the system's cache) by the next request that needs them.
#include <cstddef>

#include "db/database.hpp"

namespace wl::db {

// SQLite: frees the page caches of the pooled connections that nobody holds right now (the
// writer and connections in use are left alone); they are leased for the moment it takes,
// without running a statement, so no version moves. PostgreSQL: nothing. Safe from any thread.
// Returns the number of connections released.
std::size_t releaseIdleMemory(Database& db);

}  // namespace wl::db
