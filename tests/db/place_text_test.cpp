// The place text index of a SQLite database made before its key rows carried each place's
// state is built again at start, and its key rows then follow the places.
#include <soci/soci.h>

#include <string>

#include "db/database.hpp"
#include "db/open.hpp"
#include "db_fixture.hpp"

namespace wl::db {
namespace {

using testing::LogCapture;
using testing::TempDir;

void addPlace(Session& s, const std::string& id, const std::string& name, const std::string& status) {
  s.sql() << "INSERT INTO places (id, group_id, name, status, created_at) VALUES (:id, 'g1', :name, :status, "
             "'2026-01-01 00:00:00+00:00')",
      soci::use(id), soci::use(name), soci::use(status);
}

std::string keyRow(Session& s, const std::string& id) {
  std::string row;
  s.sql() << "SELECT COALESCE(group_id, '-') || '|' || live || '|' || plain FROM place_text_keys WHERE place_id = :id",
      soci::into(row), soci::use(id);
  return row;
}

TEST(PlaceText, KeyRowsOfAnOlderIndexAreBuiltAgainWithEachPlacesState) {
  LogCapture quiet;
  TempDir tmp;
  {
    auto db = Open("", tmp.path());
    Session s(*db);
    // The index as it was: key rows with the place's id alone.
    for (const char* sql :
         {"DROP TRIGGER place_text_insert", "DROP TRIGGER place_text_delete", "DROP TRIGGER place_text_update",
          "DROP TRIGGER place_text_state", "DROP TABLE place_text", "DROP TABLE place_text_keys",
          "CREATE TABLE place_text_keys (rowid INTEGER PRIMARY KEY, place_id TEXT NOT NULL UNIQUE)",
          "CREATE VIRTUAL TABLE place_text USING fts5(name, address, city, notes, tokenize = 'trigram')",
          "CREATE TRIGGER place_text_insert AFTER INSERT ON places BEGIN "
          "INSERT INTO place_text_keys (place_id) VALUES (new.id); END"}) {
      s.sql() << sql;
    }
    addPlace(s, "p1", "Garden", "active");
    addPlace(s, "p2", "Café", "archived");
  }
  auto db = Open("", tmp.path());
  ASSERT_TRUE(db->placeTextIndex());
  Session s(*db);
  EXPECT_EQ(keyRow(s, "p1"), "g1|1|1");
  EXPECT_EQ(keyRow(s, "p2"), "g1|0|0");
  int matches = 0;
  s.sql() << "SELECT COUNT(*) FROM place_text WHERE place_text MATCH '\"garden\"'", soci::into(matches);
  EXPECT_EQ(matches, 1);

  // The new triggers are in place: a new place, a move and a soft delete show in its key row.
  addPlace(s, "p3", "Tower", "active");
  EXPECT_EQ(keyRow(s, "p3"), "g1|1|1");
  s.sql() << "UPDATE places SET group_id = 'g2', deleted_at = created_at WHERE id = 'p3'";
  EXPECT_EQ(keyRow(s, "p3"), "g2|0|1");
  s.sql() << "UPDATE places SET name = 'Tōwer', deleted_at = NULL WHERE id = 'p3'";
  EXPECT_EQ(keyRow(s, "p3"), "g2|1|0");
}

}  // namespace
}  // namespace wl::db
