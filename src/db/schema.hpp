#pragma once
// The baseline schema, described once as data: every table with its columns (logical type,
// constraints, default, single-column index, reference) and the JSON form of each column
// (key, when it is left out), plus the named composite indexes. Migration 1 generates each
// dialect's DDL from it; the model layer reads column order, defaults and JSON rules from it.
//
// The description is immutable and lives for the whole process; any thread may read it.
// These are frozen baseline definitions: a later schema change is a new migration, not an edit here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"

namespace wl::db {

enum class ColType { Text, Integer, Boolean, Real, Real4, Timestamp, Uuid, Json };

// How a column appears in an entity's JSON form.
enum class JsonRule {
  Always,  // key always written; a NULL value is written as null
  IfSet,   // key left out when the value is empty, false, zero or null
  Never,   // never serialised
};

struct ColumnDef {
  std::string name;
  ColType type = ColType::Text;
  bool notNull = false;
  // The declared default as a plain value text ("member", "true", "0", "{}"); nullopt: none.
  std::optional<std::string> defaultValue;
  bool primaryKey = false;
  bool unique = false;
  bool indexed = false;            // single-column index idx_<table>_<column>
  std::string references;          // referenced table (its primary key), empty: none
  bool referenceOnPostgres = true;  // false where PostgreSQL cannot declare the reference
  JsonRule json = JsonRule::Always;
};

struct IndexDef {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
  std::string where;  // partial index condition, empty: none
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;  // in table (and JSON) order
  std::vector<IndexDef> indexes;   // composite indexes with their given names

  const ColumnDef* column(std::string_view name) const;
  bool has(std::string_view col) const { return column(col) != nullptr; }
  // The single primary-key column, or nullptr for a composite key.
  const ColumnDef* primaryKey() const;
  bool softDeleted() const { return has("deleted_at"); }
};

// The 28 baseline tables in the order migration 1 lists them.
const std::vector<TableDef>& baselineTables();
// REQUIRES: `name` is a baseline table; throws std::logic_error otherwise.
const TableDef& table(std::string_view name);
// The baseline tables ordered so that every referenced table precedes its referrers.
std::vector<const TableDef*> creationOrder();

// DDL text for one dialect.
std::string sqlType(const ColumnDef& c, Dialect d);
// One column definition: quoted name, type, NOT NULL, DEFAULT, PRIMARY KEY (single),
// UNIQUE and REFERENCES. `forAdd` renders it for ALTER TABLE ADD COLUMN (no key, no
// UNIQUE, and a zero default for a NOT NULL column that declares none, since existing rows
// need a value).
std::string columnSql(const TableDef& t, const ColumnDef& c, Dialect d, bool forAdd = false);
std::string createTableSql(const TableDef& t, Dialect d);
// CREATE [UNIQUE] INDEX IF NOT EXISTS statements for the table's single-column and
// composite indexes.
std::vector<std::string> createIndexSql(const TableDef& t);
// The name of the single-column index of `column`: idx_<table>_<column>.
std::string indexName(std::string_view table, std::string_view column);

}  // namespace wl::db
