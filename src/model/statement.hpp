#pragma once
// Running SQL text: statements with '?' placeholders whose values are bound in order (never
// spliced into the text), on a borrowed connection, kept prepared per connection for their
// next use. Values never change what a statement does. Failures (SOCI errors, constraint
// violations) surface as exceptions derived from std::exception; the caller's Tx rolls back
// (db::errorFrom tells their kinds apart). A Conn is used by one thread at a time, as its
// Session or Tx is.
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/time.hpp"
#include "db/database.hpp"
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

// Runs one statement; returns the rows it changed.
long long exec(Conn c, std::string_view sql, const Params& params = {});

// The placeholders "?, ?, …" of an IN list, one per value; the values are appended to
// `params` in order. REQUIRES: `values` is not empty (SQL has no empty IN list).
std::string inList(const std::vector<std::string>& values, Params& params);

// The OFFSET of page `page` (from 1) of `limit` rows, limit × (page − 1) without overflow: a
// huge page simply reads past the end. REQUIRES: page >= 1, limit >= 1.
inline long long pageOffset(long long page, long long limit) {
  if (page - 1 > std::numeric_limits<long long>::max() / limit) return std::numeric_limits<long long>::max();
  return (page - 1) * limit;
}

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

// Row getters, by position: db/sql.hpp's family (whatever type the backend hands back),
// with NULL read as the zero value or nullopt; and the two kinds only records have.
std::string getText(const soci::row& r, std::size_t i);
std::optional<std::string> getOptText(const soci::row& r, std::size_t i);
long long getInt(const soci::row& r, std::size_t i);
std::optional<long long> getOptInt(const soci::row& r, std::size_t i);
double getReal(const soci::row& r, std::size_t i);
std::optional<double> getOptReal(const soci::row& r, std::size_t i);
bool getBool(const soci::row& r, std::size_t i);
// Reads a column selected through db.ts(); NULL → nullopt.
std::optional<Time> getTime(const soci::row& r, std::size_t i);
JSON getJSON(const soci::row& r, std::size_t i);

// Rewrites '?' placeholders (outside quotes) into the backend's named form ":p1", ":p2", ….
std::string bindMarkers(std::string_view sql);

}  // namespace wl::model
