#pragma once
// The migration runner: orders migrations by their dependencies, skips those already in the
// ledger `schema_migrations`, runs each remaining one in its own transaction together with its
// ledger row, and refuses a database that a newer build has migrated further.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/database.hpp"

namespace wl::db {

// Thrown by a migration that cannot do its work yet; it is retried at the next start.
// what() is "migration deferred to a later boot".
struct MigrationDeferred : std::runtime_error {
  MigrationDeferred();
};

// A migration throws on failure (MigrationDeferred to defer); it runs inside `tx`.
using Migration = std::function<void(Tx& tx)>;

struct Version {
  std::int64_t ID;
  Migration Func;
  std::vector<std::int64_t> DependsOn;
};

// All three throw std::runtime_error with the exact texts of the runner's rules.
void Run(Database& db, const std::vector<Version>& versions);
std::vector<Version> order(const std::vector<Version>& versions);
void guardNewerDatabase(Database& db, const std::vector<Version>& versions);

}  // namespace wl::db
