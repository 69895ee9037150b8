#include "db/indexes.hpp"

#include <soci/soci.h>

#include "core/log.hpp"
#include "db/sql.hpp"
#include "db/statistics.hpp"

namespace wl::db {
namespace {

// The trigram table's rows are keyed by place_text_keys.rowid, an INTEGER PRIMARY KEY that
// VACUUM never renumbers (places' own rowid it may).
const char* const kSqliteText[] = {
    "CREATE TABLE IF NOT EXISTS place_text_keys (rowid INTEGER PRIMARY KEY, place_id TEXT NOT NULL UNIQUE)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS place_text USING fts5(name, address, city, notes, "
    "tokenize = 'trigram')",
    "CREATE TRIGGER IF NOT EXISTS place_text_insert AFTER INSERT ON places BEGIN "
    "INSERT INTO place_text_keys (place_id) VALUES (new.id); "
    "INSERT INTO place_text (rowid, name, address, city, notes) VALUES "
    "((SELECT rowid FROM place_text_keys WHERE place_id = new.id), new.name, new.address, new.city, new.notes); "
    "END",
    "CREATE TRIGGER IF NOT EXISTS place_text_delete AFTER DELETE ON places BEGIN "
    "DELETE FROM place_text WHERE rowid = (SELECT rowid FROM place_text_keys WHERE place_id = old.id); "
    "DELETE FROM place_text_keys WHERE place_id = old.id; "
    "END",
    "CREATE TRIGGER IF NOT EXISTS place_text_update AFTER UPDATE OF id, name, address, city, notes ON places BEGIN "
    "DELETE FROM place_text WHERE rowid = (SELECT rowid FROM place_text_keys WHERE place_id = old.id); "
    "DELETE FROM place_text_keys WHERE place_id = old.id; "
    "INSERT INTO place_text_keys (place_id) VALUES (new.id); "
    "INSERT INTO place_text (rowid, name, address, city, notes) VALUES "
    "((SELECT rowid FROM place_text_keys WHERE place_id = new.id), new.name, new.address, new.city, new.notes); "
    "END",
};

// The expressions are those the search's LIKE tests, so the planner can match them.
const char* const kPostgresText[] = {
    "CREATE EXTENSION IF NOT EXISTS pg_trgm",
    "CREATE INDEX IF NOT EXISTS idx_places_trgm_name ON places USING gin (LOWER(name) gin_trgm_ops)",
    "CREATE INDEX IF NOT EXISTS idx_places_trgm_address ON places USING gin (LOWER(COALESCE(address, '')) gin_trgm_ops)",
    "CREATE INDEX IF NOT EXISTS idx_places_trgm_city ON places USING gin (LOWER(COALESCE(city, '')) gin_trgm_ops)",
    "CREATE INDEX IF NOT EXISTS idx_places_trgm_notes ON places USING gin (LOWER(COALESCE(notes, '')) gin_trgm_ops)",
};

// Every column a nearby or map search tests, so that the box is searched in the index alone:
// with tens of thousands of places, fetching each row of the latitude band from the table
// cost more than the rest of the answer.
const char* const kPlaceBox =
    "CREATE INDEX IF NOT EXISTS idx_places_live_box ON places "
    "(lat, lng, group_id, status, deleted_at, id) WHERE deleted_at IS NULL";

bool buildSqliteText(Database& db) {
  Tx tx(db);
  const bool fresh = !tableExists(tx, "place_text");
  for (const char* sql : kSqliteText) tx.sql() << sql;
  if (fresh) {
    tx.sql() << "DELETE FROM place_text_keys";
    tx.sql() << "INSERT INTO place_text_keys (place_id) SELECT id FROM places";
    tx.sql() << "INSERT INTO place_text (rowid, name, address, city, notes) "
                "SELECT k.rowid, p.name, p.address, p.city, p.notes FROM places p "
                "JOIN place_text_keys k ON k.place_id = p.id";
  }
  tx.commit();
  return true;
}

void buildPostgresText(Database& db) {
  Tx tx(db);
  for (const char* sql : kPostgresText) tx.sql() << sql;
  tx.commit();
}

std::size_t characters(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// Whether ANALYZE has ever run on this SQLite database.
bool hasStatistics(Database& db) {
  Session s(db);
  return tableExists(s, "sqlite_stat1");
}

}  // namespace

void prepareIndexes(Database& db) {
  try {
    Session s(db);
    s.sql() << kPlaceBox;
  } catch (const std::exception& e) {
    log::warn("place box index unavailable", {{"error", e.what()}});
  }
  try {
    if (db.isPostgres()) {
      buildPostgresText(db);
    } else {
      db.setPlaceTextIndex(buildSqliteText(db));
    }
  } catch (const std::exception& e) {
    log::warn("text search index unavailable", {{"error", e.what()}});
  }
  // PostgreSQL's ANALYZE costs this process no fsync; it stays ahead of the first request.
  bool present = false;
  try {
    present = !db.isPostgres() && hasStatistics(db);
  } catch (const std::exception& e) {
    log::warn("table statistics not checked", {{"error", e.what()}});
  }
  db.setStatisticsDue(present);
  if (!present) refreshStatistics(db);
}

std::optional<Condition> placeTextCandidates(const Database& db, std::string_view lowered) {
  if (!db.placeTextIndex() || characters(lowered) < 3) return std::nullopt;
  // One quoted phrase: its trigrams in sequence, i.e. the substring.
  std::string phrase = "\"";
  for (char c : lowered) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  phrase += '"';
  return Condition{
      "id IN (SELECT k.place_id FROM place_text_keys k WHERE k.rowid IN "
      "(SELECT rowid FROM place_text WHERE place_text MATCH ?))",
      std::move(phrase)};
}

}  // namespace wl::db
