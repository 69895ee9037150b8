#pragma once
// Small helpers every data-access caller needs on both databases.
//
// What SOCI 4.0.3 hands back in a dynamic soci::row (row.get<T>(i) demands the exact T,
// otherwise std::bad_cast), as found on this machine:
//
//   column                         PostgreSQL                      SQLite
//   integer / int4 / smallint      dt_integer (int)                dt_integer (int)
//   bigint                         dt_long_long                    dt_long_long
//   COUNT(*), MAX(), 1, (a = b)    dt_long_long / dt_integer       dt_string ("1"): every
//                                  (int8 / int4 by result type)    expression column comes
//                                                                  back as text
//   boolean                        dt_integer 1/0                  dt_integer (declared bool)
//   uuid, text, varchar            dt_string                       dt_string
//   jsonb                          dt_string, re-spaced {"a": 1}:  dt_string as stored
//                                  parse it, never compare text
//   double, real, numeric          dt_double                       dt_double
//   timestamptz / datetime         dt_date (std::tm: fraction and  dt_date (declared
//                                  zone lost) -> select db.ts(col) datetime/timestamp/date)
//   NULL                           indicator i_null (type as the column)
//
// So: read numbers with rowInt()/rowBool()/rowDouble(), text with rowText(), timestamps by
// selecting `db.ts(col)` and parsing rowText() with wl::parseTimestamp. Binding: integers
// as long long, booleans as int 0/1 (a PostgreSQL boolean column accepts them), timestamps as
// formatSqlTimestamp() text. Placeholders are ":name" on both databases; PostgreSQL's "::"
// cast also works, but CAST(x AS T) reads the same on both.
#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"

namespace soci {
class row;
}

namespace wl::db {

// --- reading a dynamic soci::row, by position or by column name ---------------------
// Text of a column; nullopt for NULL. Numbers are given in decimal; a dt_date column
// (not read through ts()) as "YYYY-MM-DD HH:MM:SS".
std::optional<std::string> rowText(const soci::row& r, std::size_t i);
std::optional<std::string> rowText(const soci::row& r, const std::string& name);
// Text, or `fallback` for NULL.
std::string rowString(const soci::row& r, std::size_t i, std::string_view fallback = "");
std::string rowString(const soci::row& r, const std::string& name, std::string_view fallback = "");
// An integer whatever the backend returned (int, long long, double, decimal text);
// nullopt for NULL. Throws std::runtime_error for text that is not a number.
std::optional<long long> rowIntOpt(const soci::row& r, std::size_t i);
std::optional<long long> rowIntOpt(const soci::row& r, const std::string& name);
long long rowInt(const soci::row& r, std::size_t i, long long fallback = 0);
long long rowInt(const soci::row& r, const std::string& name, long long fallback = 0);
std::optional<double> rowDoubleOpt(const soci::row& r, std::size_t i);
std::optional<double> rowDoubleOpt(const soci::row& r, const std::string& name);
double rowDouble(const soci::row& r, std::size_t i, double fallback = 0);
double rowDouble(const soci::row& r, const std::string& name, double fallback = 0);
// Integers: non-zero is true; text: "t", "true", "1" (any case) are true. NULL -> fallback.
bool rowBool(const soci::row& r, std::size_t i, bool fallback = false);
bool rowBool(const soci::row& r, const std::string& name, bool fallback = false);

// --- schema inspection (current schema on PostgreSQL, main on SQLite) ----------------
// `name` as a double-quoted SQL identifier (inner quotes doubled), for names the schema gives,
// never for outside input.
std::string quoteIdentifier(std::string_view name);
bool tableExists(Session& s, std::string_view table);
bool tableExists(Tx& tx, std::string_view table);
bool columnExists(Session& s, std::string_view table, std::string_view column);
bool columnExists(Tx& tx, std::string_view table, std::string_view column);
bool indexExists(Session& s, std::string_view index);
bool indexExists(Tx& tx, std::string_view index);

// --- statements whose failure is tolerated inside a transaction ----------------------
// On PostgreSQL a failed statement aborts the whole transaction; a savepoint around it
// keeps the transaction usable. SQLite undoes only the failed statement, so there the
// savepoint is a no-op.
//
//   { db::Savepoint sp(tx); try { tx.sql() << "..."; sp.release(); } catch (...) {} }
//
// Destroyed without release(): rolls back to the savepoint (statements since are undone).
// Never throws from the destructor.
class Savepoint {
 public:
  explicit Savepoint(Tx& tx);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  void release();

 private:
  Tx& tx_;
  std::string name_;
  bool done_ = false;
};

// Runs one statement without bound values inside a savepoint; false when it failed (the
// transaction stays usable). `error`, when given, receives the failure text.
bool tryExec(Tx& tx, const std::string& sql, std::string* error = nullptr);

}  // namespace wl::db
