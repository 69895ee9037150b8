#pragma once
// Reads for the hot answers straight from the driver (libsqlite3, libpq), without SOCI's rows:
// each column is handed over as the driver's own bytes, with no copy and no conversion the
// caller does not ask for. Statements are prepared once per pooled connection and kept in its
// cache slot, so they go when the connection is reopened or closed. SOCI stays for everything
// else.
//
// Values are bound in order ('?' markers in the SQL, outside quotes), never spliced into the
// text. Failures throw std::runtime_error with the driver's message; a SQLite statement is
// always reset before the call returns, so no read snapshot outlives it. A connection is used
// by one thread at a time, as its Session or Tx is.
//
// What a column reads as, beside db/sql.hpp's row readers (same values on both databases):
//   text(i)     the bytes as stored (SQLite), or libpq's text form (PostgreSQL); "" for NULL
//   integer(i)  SQLite's integer; PostgreSQL's decimal text, "t"/"f" as 1/0; 0 for NULL
//   real(i)     SQLite's double; PostgreSQL's text read back exactly; 0 for NULL
//   boolean(i)  integer(i) != 0
#include <cstddef>
#include <utility>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "db/database.hpp"

namespace soci {
class session;
}

namespace wl::db {

// A bound value: text, an integer (booleans as 0/1), a double or NULL.
class DirectParam {
 public:
  enum Kind { Text, Int, Real, Null };
  DirectParam(std::string_view text) : text_(text) {}    // NOLINT(implicit)
  DirectParam(const std::string& text) : text_(text) {}  // NOLINT(implicit)
  DirectParam(const char* text) : text_(text) {}         // NOLINT(implicit)
  DirectParam(int i) : kind_(Int), int_(i) {}            // NOLINT(implicit)
  DirectParam(long long i) : kind_(Int), int_(i) {}      // NOLINT(implicit)
  DirectParam(bool b) : kind_(Int), int_(b ? 1 : 0) {}   // NOLINT(implicit)
  DirectParam(double d) : kind_(Real), real_(d) {}       // NOLINT(implicit)
  DirectParam(std::nullptr_t) : kind_(Null) {}           // NOLINT(implicit)
  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  long long integer() const { return int_; }
  double real() const { return real_; }

 private:
  Kind kind_ = Text;
  std::string_view text_;
  long long int_ = 0;
  double real_ = 0;
};

// The current row; its text views stay valid until the next row.
class DirectRow {
 public:
  bool null(int i) const;
  std::string_view text(int i) const;
  long long integer(int i) const;
  double real(int i) const;
  bool boolean(int i) const { return integer(i) != 0; }

 private:
  friend struct DirectAccess;
  bool postgres_ = false;
  void* handle_ = nullptr;  // sqlite3_stmt* or PGresult*
  int row_ = 0;             // PostgreSQL: the row's index in the result
};

void directQueryImpl(Database& db, soci::session& sql, std::string_view text, const DirectParam* params,
                     std::size_t count, void (*each)(const DirectRow&, void*), void* ctx);

// Runs `text` on connection `sql` of `db` with `count` values from `params` and calls
// each(const DirectRow&) for every row.
template <class F>
void directQuery(Database& db, soci::session& sql, std::string_view text, const DirectParam* params,
                 std::size_t count, F&& each) {
  using Fn = std::remove_reference_t<F>;
  directQueryImpl(
      db, sql, text, params, count, [](const DirectRow& r, void* ctx) { (*static_cast<Fn*>(ctx))(r); },
      const_cast<void*>(static_cast<const void*>(&each)));
}
template <class F>
void directQuery(Database& db, soci::session& sql, std::string_view text,
                 std::initializer_list<DirectParam> params, F&& each) {
  directQuery(db, sql, text, params.begin(), params.size(), std::forward<F>(each));
}

}  // namespace wl::db
