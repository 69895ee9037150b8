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

namespace soci {
class row;
class session;
}  // namespace soci

namespace wl::model {

// A borrowed connection: made implicitly from a db::Session or a db::Tx.
struct Conn {
  Conn(db::Session& s) : sql(s.sql()), db(s.db()) {}  // NOLINT(implicit)
  Conn(db::Tx& t) : sql(t.sql()), db(t.db()) {}       // NOLINT(implicit)
  Conn(soci::session& session, db::Database& database) : sql(session), db(database) {}
  soci::session& sql;
  db::Database& db;
};

// A pointer to one column field of a record.
using FieldRef = std::variant<std::string*, std::optional<std::string>*, long long*,
                              std::optional<long long>*, double*, std::optional<double>*, bool*,
                              Time*, std::optional<Time>*, JSON*>;
using FieldList = std::vector<FieldRef>;

// A bound parameter value. Booleans are bound as 0/1, times as SQL timestamp text, JSON as
// its text, nullopt / nullptr as NULL.
class Value {
 public:
  using Variant = std::variant<std::nullptr_t, std::string, long long, double, bool, Time>;
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(int i) : v_(static_cast<long long>(i)) {}
  Value(long i) : v_(static_cast<long long>(i)) {}
  Value(unsigned i) : v_(static_cast<long long>(i)) {}
  Value(unsigned long i) : v_(static_cast<long long>(i)) {}
  Value(unsigned long long i) : v_(static_cast<long long>(i)) {}
  Value(float d) : v_(static_cast<double>(d)) {}
  Value(long long i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(bool b) : v_(b) {}
  Value(Time t) : v_(t) {}
  Value(const JSON& j) : v_(jsonValue(j)) {}
  template <class T>
  Value(const std::optional<T>& o) : v_(nullptr) {
    if (o) v_ = Value(*o).v_;
  }
  const Variant& get() const { return v_; }

 private:
  Variant v_;
};
using Params = std::vector<Value>;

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

// Plain statements with '?' placeholders, for SQL that no entity helper covers.
long long exec(Conn c, std::string_view sql, const Params& params = {});

// The placeholders "?, ?, …" of an IN list, one per value; the values are appended to
// `params` in order. REQUIRES: `values` is not empty (SQL has no empty IN list).
std::string inList(const std::vector<std::string>& values, Params& params);
// Calls `each(const soci::row&)` for every result row (use read<X> or the getters below).
void queryRowsImpl(Conn c, std::string_view sql, const Params& params,
                   void (*each)(const soci::row&, void*), void* ctx);
template <class F>
void queryRows(Conn c, std::string_view sql, const Params& params, F&& each) {
  using Fn = std::remove_reference_t<F>;
  queryRowsImpl(
      c, sql, params, [](const soci::row& r, void* ctx) { (*static_cast<Fn*>(ctx))(r); },
      const_cast<void*>(static_cast<const void*>(&each)));
}

// Row getters that accept whatever type the backend hands back (int, long long, double,
// text); NULL reads as the zero value or nullopt.
std::string getText(const soci::row& r, std::size_t i);
std::optional<std::string> getOptText(const soci::row& r, std::size_t i);
long long getInt(const soci::row& r, std::size_t i);
std::optional<long long> getOptInt(const soci::row& r, std::size_t i);
double getReal(const soci::row& r, std::size_t i);
bool getBool(const soci::row& r, std::size_t i);
// Reads a column selected through db.ts(); NULL → nullopt.
std::optional<Time> getTime(const soci::row& r, std::size_t i);
JSON getJSON(const soci::row& r, std::size_t i);

// Rewrites '?' placeholders (outside quotes) into the backend's named form ":p1", ":p2", ….
std::string bindMarkers(std::string_view sql);

}  // namespace wl::model
