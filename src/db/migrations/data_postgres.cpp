// Migration 9: PostgreSQL databases of older layouts lose their PostGIS location columns and
// the OIDC subject, and pairing codes gain the columns of trip sharing. Every statement's error
// is ignored; each runs in its own savepoint so that the others (and the ledger row) still
// go through.
#include <soci/soci.h>

#include <string>
#include <vector>

#include "db/migrations/data_support.hpp"
#include "db/migrations/migrations.hpp"
#include "db/sql.hpp"

namespace wl::db::migrations {

namespace {

bool hasColumn(Tx& tx, const std::string& table, const std::string& column) {
  bool exists = false;
  support::trySavepoint(tx, [&] { exists = columnExists(tx, table, column); });
  return exists;
}

}  // namespace

void migrate9(Tx& tx) {
  if (tx.db().name() != "postgres") return;

  // Table names come from this fixed list only.
  std::vector<std::string> withLocation;
  for (const char* table : {"places", "photos", "events"}) {
    if (hasColumn(tx, table, "location")) withLocation.emplace_back(table);
  }
  if (!withLocation.empty()) {
    tryExec(tx, "CREATE EXTENSION IF NOT EXISTS postgis");
    for (const auto& table : withLocation) {
      const bool copied = tryExec(tx, "UPDATE " + table +
                                          " SET lat = ST_Y(location::geometry), lng = "
                                          "ST_X(location::geometry) WHERE location IS NOT NULL");
      tryExec(tx, "DROP INDEX IF EXISTS idx_" + table + "_location");
      // Dropping the column after a failed copy would lose the only copy of the positions;
      // it stays for a later build to convert.
      if (copied) tryExec(tx, "ALTER TABLE " + table + " DROP COLUMN location");
    }
  }

  tryExec(tx, "DROP INDEX IF EXISTS idx_users_oidc_subject_unique");
  tryExec(tx, "ALTER TABLE users DROP COLUMN IF EXISTS oidc_subject");

  tryExec(tx, "ALTER TABLE pairing_tokens ALTER COLUMN user_id DROP NOT NULL");
  tryExec(tx, "ALTER TABLE pairing_tokens ADD COLUMN IF NOT EXISTS trip_id uuid");
  tryExec(tx, "ALTER TABLE pairing_tokens ADD COLUMN IF NOT EXISTS trip_role text NOT NULL DEFAULT ''");
  tryExec(tx,
          "CREATE INDEX IF NOT EXISTS idx_pairing_tokens_trip_id ON pairing_tokens(trip_id) "
          "WHERE trip_id IS NOT NULL");
  tryExec(tx, "ALTER TABLE pairing_tokens ADD COLUMN IF NOT EXISTS group_id uuid");
  tryExec(tx,
          "CREATE INDEX IF NOT EXISTS idx_pairing_tokens_group_id ON pairing_tokens(group_id) "
          "WHERE group_id IS NOT NULL");
}

}  // namespace wl::db::migrations
