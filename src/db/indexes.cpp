#include "db/indexes.hpp"

#include <vector>

#include <soci/soci.h>

#include "core/log.hpp"
#include "db/sql.hpp"
#include "db/statistics.hpp"

namespace wl::db {
namespace {

// The trigram table's rows are keyed by place_text_keys.rowid, an INTEGER PRIMARY KEY that
// VACUUM never renumbers (places' own rowid it may). A key row also carries what a search by
// text alone tests besides the text (group, liveness, creation time) and whether the place's
// texts are all ASCII, where the index's case-folded match is exactly the search's LIKE; so
// such a search reads no row of places but the page it answers.
std::string placeLive(const std::string& x) {
  return "(" + x + ".deleted_at IS NULL AND (" + x + ".status = 'active' OR " + x + ".status IS NULL))";
}

// A text's length in characters (up to a NUL) equals its bytes only when it is all ASCII.
std::string placePlain(const std::string& x) {
  const std::string texts = "(COALESCE(" + x + ".name, '') || COALESCE(" + x + ".address, '') || COALESCE(" + x +
                            ".city, '') || COALESCE(" + x + ".notes, ''))";
  return "(length(CAST(" + texts + " AS BLOB)) = length(" + texts + "))";
}

const char* const kKeyInsert = "INSERT INTO place_text_keys (place_id, group_id, created_at, live, plain) ";

std::string keyValues(const std::string& x) {
  return x + ".id, " + x + ".group_id, " + x + ".created_at, " + placeLive(x) + ", " + placePlain(x);
}

std::vector<std::string> sqliteText() {
  const std::string reinsert = kKeyInsert + ("VALUES (" + keyValues("new") + "); ") +
                               "INSERT INTO place_text (rowid, name, address, city, notes) VALUES "
                               "((SELECT rowid FROM place_text_keys WHERE place_id = new.id), new.name, "
                               "new.address, new.city, new.notes); ";
  const std::string remove =
      "DELETE FROM place_text WHERE rowid = (SELECT rowid FROM place_text_keys WHERE place_id = old.id); "
      "DELETE FROM place_text_keys WHERE place_id = old.id; ";
  return {
      "CREATE TABLE IF NOT EXISTS place_text_keys (rowid INTEGER PRIMARY KEY, place_id TEXT NOT NULL UNIQUE, "
      "group_id TEXT, created_at, live INTEGER NOT NULL, plain INTEGER NOT NULL)",
      "CREATE VIRTUAL TABLE IF NOT EXISTS place_text USING fts5(name, address, city, notes, tokenize = 'trigram')",
      "CREATE TRIGGER IF NOT EXISTS place_text_insert AFTER INSERT ON places BEGIN " + reinsert + "END",
      "CREATE TRIGGER IF NOT EXISTS place_text_delete AFTER DELETE ON places BEGIN " + remove + "END",
      "CREATE TRIGGER IF NOT EXISTS place_text_update AFTER UPDATE OF id, name, address, city, notes ON places "
      "BEGIN " + remove + reinsert + "END",
      "CREATE TRIGGER IF NOT EXISTS place_text_state AFTER UPDATE OF group_id, created_at, deleted_at, status "
      "ON places BEGIN UPDATE place_text_keys SET group_id = new.group_id, created_at = new.created_at, live = " +
          placeLive("new") + " WHERE place_id = new.id; END",
  };
}

// Key rows made before they carried the place's state: the index is built again.
const char* const kSqliteTextOutdated[] = {
    "DROP TRIGGER IF EXISTS place_text_insert", "DROP TRIGGER IF EXISTS place_text_delete",
    "DROP TRIGGER IF EXISTS place_text_update", "DROP TRIGGER IF EXISTS place_text_state",
    "DROP TABLE IF EXISTS place_text",
    "DROP TABLE IF EXISTS place_text_keys",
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
  if (tableExists(tx, "place_text_keys") && !columnExists(tx, "place_text_keys", "plain")) {
    for (const char* sql : kSqliteTextOutdated) tx.sql() << sql;
  }
  const bool fresh = !tableExists(tx, "place_text");
  for (const auto& sql : sqliteText()) tx.sql() << sql;
  if (fresh) {
    tx.sql() << "DELETE FROM place_text_keys";
    tx.sql() << kKeyInsert + ("SELECT " + keyValues("p") + " FROM places p");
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

std::optional<std::string> placeTextPhrase(const Database& db, std::string_view lowered) {
  if (!db.placeTextIndex() || characters(lowered) < 3) return std::nullopt;
  // One quoted phrase: its trigrams in sequence, i.e. the substring.
  std::string phrase = "\"";
  for (char c : lowered) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  phrase += '"';
  return phrase;
}

std::optional<Condition> placeTextCandidates(const Database& db, std::string_view lowered) {
  auto phrase = placeTextPhrase(db, lowered);
  if (!phrase) return std::nullopt;
  return Condition{
      "id IN (SELECT k.place_id FROM place_text_keys k WHERE k.rowid IN "
      "(SELECT rowid FROM place_text WHERE place_text MATCH ?))",
      std::move(*phrase)};
}

}  // namespace wl::db
