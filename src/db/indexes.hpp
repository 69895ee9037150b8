#pragma once
// Structures the planner needs beyond the schema's own indexes, made (idempotently) at every
// start after the migrations: table statistics, a trigram index over the text a place search
// looks in, so that a substring search reads only the places that can match, and an index
// that holds all a box search of places needs.
#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"

namespace wl::db {

// Builds what is missing. A SQLite database without statistics (a first start) gets them
// here, so the planner is right from the first request; otherwise refreshing them (a write,
// so an fsync) is left to refreshStatistics (db/statistics.hpp), which the server runs once it listens, and
// db.statisticsDue() is set. PostgreSQL's are refreshed here at every start. Failures are
// logged, never fatal: every query answers the same without these structures, only slower.
void prepareIndexes(Database& db);

// A condition on places.id that keeps every place whose name, address, city or notes may
// contain `lowered` (a superset: callers still apply their exact test), with its one bound
// value. Nullopt when no index can narrow the search (text shorter than three characters,
// no trigram index); on PostgreSQL the trigram indexes serve LIKE directly, so it is nullopt.
struct Condition {
  std::string sql;
  std::string param;
};
std::optional<Condition> placeTextCandidates(const Database& db, std::string_view lowered);

// The trigram index's query for the places whose texts hold `lowered` (case folded: a
// superset of the search's LIKE, and exactly it where both texts are ASCII), or nullopt as
// above. Its key rows (place_text_keys: place_id, group_id, created_at, live, plain) carry
// what such a search tests besides the text; plain is 1 when a place's texts are all ASCII.
std::optional<std::string> placeTextPhrase(const Database& db, std::string_view lowered);

}  // namespace wl::db
