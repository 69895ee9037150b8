#pragma once
// Small helpers shared by the data migrations (4–11). They work on the migration's own
// transaction and never on the live entities, so later entity changes cannot alter what an
// old migration does.
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db/database.hpp"

namespace wl::db::migrations::support {

// "<prefix>: <cause>", the wrapped-error text the migrations fail with.
std::runtime_error wrap(std::string_view prefix, const std::exception& cause);

// Runs `fn` inside a savepoint. On success the savepoint is released and nullopt returned; on
// failure the work of `fn` is rolled back to the savepoint and the error text returned. Used for
// statements whose failure a migration ignores: on PostgreSQL a failed statement would
// otherwise poison the rest of the transaction, the ledger insert included.
std::optional<std::string> trySavepoint(Tx& tx, const std::function<void()>& fn);

// Like trySavepoint, but rethrows the failure after rolling back to the savepoint: the
// all-or-nothing nested transaction of a migration step (a real savepoint on both databases).
void inSavepoint(Tx& tx, const std::function<void()>& fn);

// Number of rows changed by one statement with no bound values.
long long execCount(Tx& tx, const std::string& sql);

// The local server identifier: `server_id` of the first server identity row, or "".
std::string localServerId(Tx& tx);

// Current time in the stored timestamp form.
std::string nowText();

}  // namespace wl::db::migrations::support
