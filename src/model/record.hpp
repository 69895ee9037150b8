#pragma once
// The generic entity layer. Each entity is a plain struct whose fields carry their column's
// name (`user.allow_paid_api`) and declare `static constexpr const char* kTable`; its header
// declares `FieldList bindFields(X&)`, the pointers to its column fields in table order. The
// schema (db/schema.hpp) supplies types, defaults, primary key and JSON rules, so insert,
// select, update and the JSON form are written once here for all tables.
//
// Conventions kept for every entity:
// - insert: a single text primary key that is empty gets a fresh UUID (id.hpp); a field that
//   holds its type's zero value and whose column declares a default receives the default, in
//   the row and in the record; created_at / updated_at are set to now.
// - an empty text in a uuid column is written as NULL (PostgreSQL rejects '' as a uuid).
// - users, trips and places are soft-deleted: every query here adds "deleted_at IS NULL"
//   unless Query::withDeleted is set; deleteByID sets deleted_at instead of removing the row.
// - SQL fragments passed in (Query::where, tail, exec) take '?' placeholders bound in order
//   from the Params; values are never spliced into the text. Column names in Changes must be
//   columns of the table (std::logic_error otherwise).
// - failures (SOCI errors, constraint violations) surface as exceptions derived from
//   std::exception; the caller's Tx rolls back.
// - no table is named here: an entity whose writes need more (trips) declares its own
//   overloads or specialisations next to its record.
// Statements and row getters are statement.hpp's; the JSON text form is record_text.hpp's.
//
// Example:
//   db::Tx tx(db);
//   model::Trip t; t.title = "Kyoto"; t.group_id = gid;
//   model::insert(tx, t);                       // hooks + day containers, see trip.hpp
//   tx.commit();
//   db::Session s(db);
//   auto trips = model::select<model::Trip>(s, {.where = "group_id = ?", .params = {gid},
//                                               .tail = "ORDER BY created_at DESC"});
//   auto json = model::toJson(trips.front());
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "core/time.hpp"
#include "db/database.hpp"
#include "db/schema.hpp"
#include "model/json.hpp"
#include "model/statement.hpp"

namespace wl::model {

// A pointer to one column field of a record.
using FieldRef = std::variant<std::string*, std::optional<std::string>*, long long*,
                              std::optional<long long>*, double*, std::optional<double>*, bool*,
                              Time*, std::optional<Time>*, JSON*>;
using FieldList = std::vector<FieldRef>;

// Column changes for update(): column name → new value.
using Changes = std::vector<std::pair<std::string, Value>>;

// A filter for select/count, e.g. {.where = "group_id = ? AND status = ?",
// .params = {gid, "active"}, .tail = "ORDER BY created_at DESC LIMIT ?"} — the tail's
// placeholders follow the where ones in `params`. Positional braces work too.
struct Query {
  std::string where{};         // condition with '?' placeholders; empty: all rows
  Params params{};             // one per '?', in order
  std::string tail{};          // ORDER BY / LIMIT / OFFSET text
  bool withDeleted = false;    // include soft-deleted rows
};

namespace detail {
// The table's definition; std::logic_error when `f` does not match its columns.
const db::TableDef& checkedTable(std::string_view table, const FieldList& f);
// Whether the field holds its type's zero value (empty, 0, false, null).
bool isZero(const FieldRef& f);
void insert(Conn c, std::string_view table, const FieldList& f);
void insertAll(Conn c, std::string_view table, const std::vector<FieldList>& rows);
void save(Conn c, std::string_view table, const FieldList& f);
void read(const soci::row& r, std::size_t first, std::string_view table, const FieldList& f);
std::string columns(const db::Database& db, std::string_view table, std::string_view alias);
boost::json::object toJson(std::string_view table, const FieldList& f);
// Runs SELECT <columns> FROM table WHERE … and calls `each` with every row.
void select(Conn c, std::string_view table, const Query& q, void (*each)(const soci::row&, void*),
            void* ctx);
long long count(Conn c, std::string_view table, const Query& q);
long long update(Conn c, std::string_view table, std::string_view id, const Changes& changes);
long long deleteByID(Conn c, std::string_view table, std::string_view id);
// False when the table's key is a uuid and `id` is not one: such a row cannot exist, and
// PostgreSQL would fail the statement (and with it the transaction) instead of finding nothing.
bool possibleKey(std::string_view table, std::string_view id);
}  // namespace detail

// The column list to SELECT for entity X, in table order, timestamps wrapped with db.ts();
// with `alias` every column is qualified ("t.id, t.title, …"). Pair it with read<X>.
template <class X>
std::string columns(const db::Database& db, std::string_view alias = {}) {
  return detail::columns(db, X::kTable, alias);
}

// Reads entity X from `r`, starting at column `first`, in the order of columns<X>.
template <class X>
X read(const soci::row& r, std::size_t first = 0) {
  X x;
  detail::read(r, first, X::kTable, bindFields(x));
  return x;
}

// Inserts `x` with the conventions above and updates `x` with assigned id/defaults/times.
template <class X>
void insert(Conn c, X& x) {
  detail::insert(c, X::kTable, bindFields(x));
}

// Inserts every record of `xs` as insert() would, many rows to a statement: for bulk writes,
// where one statement per row would cost more than the rows. Not for trips, whose own insert
// runs hooks.
template <class X>
void insertAll(Conn c, std::vector<X>& xs) {
  std::vector<FieldList> rows;
  rows.reserve(xs.size());
  for (auto& x : xs) rows.push_back(bindFields(x));
  detail::insertAll(c, X::kTable, rows);
}

// Writes every column of `x` by primary key, updated_at set to now.
template <class X>
void save(Conn c, X& x) {
  detail::save(c, X::kTable, bindFields(x));
}

template <class X>
std::vector<X> select(Conn c, const Query& q = {}) {
  std::vector<X> out;
  detail::select(
      c, X::kTable, q,
      [](const soci::row& r, void* ctx) { static_cast<std::vector<X>*>(ctx)->push_back(read<X>(r)); },
      &out);
  return out;
}

template <class X>
std::optional<X> selectOne(Conn c, Query q) {
  q.tail += q.tail.empty() ? "LIMIT 1" : " LIMIT 1";
  auto rows = select<X>(c, q);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// By the table's single primary key; soft-deleted rows and malformed uuids are not found.
template <class X>
std::optional<X> findByID(Conn c, std::string_view id) {
  if (!detail::possibleKey(X::kTable, id)) return std::nullopt;
  Query q;
  q.where = std::string(db::table(X::kTable).primaryKey()->name) + " = ?";
  q.params = {std::string(id)};
  return selectOne<X>(c, std::move(q));
}

template <class X>
long long count(Conn c, const Query& q = {}) {
  return detail::count(c, X::kTable, q);
}

// UPDATE by primary key; sets updated_at too when the table has it and `changes` does not.
// Returns the number of rows changed (soft-deleted rows and malformed uuids: 0).
template <class X>
long long update(Conn c, std::string_view id, const Changes& changes) {
  return detail::update(c, X::kTable, id, changes);
}

// Soft-deletes (users, trips, places: sets deleted_at) or removes the row. Returns rows changed.
template <class X>
long long deleteByID(Conn c, std::string_view id) {
  return detail::deleteByID(c, X::kTable, id);
}

// The entity's JSON form: keys in table order, "never" columns left out, "if set" columns
// left out when empty/zero/null, other nulls written as null, timestamps RFC 3339.
template <class X>
boost::json::object toJson(const X& x) {
  return detail::toJson(X::kTable, bindFields(const_cast<X&>(x)));
}

template <class X>
boost::json::array toJson(const std::vector<X>& xs) {
  boost::json::array a;
  a.reserve(xs.size());
  for (const auto& x : xs) a.push_back(toJson(x));
  return a;
}

}  // namespace wl::model
