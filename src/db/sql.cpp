/*
 * Turns dynamic SOCI rows into plain C++ values on PostgreSQL and SQLite alike, answers whether a
 * table, column or index exists, and shields a transaction from a statement that may fail. Readers
 * by column name look up the position and hand over to the readers by position, which check for
 * NULL before the reported column type picks the matching get. Integer text goes through one
 * parser, which rowBool shares. The existence checks pick a catalogue query by dialect and count
 * its matches. tryExec builds on Savepoint, whose done_ flag decides whether the destructor still
 * has to roll back.
 */
#include "db/sql.hpp"

#include <soci/soci.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace wl::db {
namespace {

// The match is exact, case included, and the first of several columns with the same name wins.
std::size_t indexOf(const soci::row& r, const std::string& name) {
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r.get_properties(i).get_name() == name) return i;
  }
  // SOCI's own message, so a misspelt column reads the same however it is looked up.
  throw std::runtime_error("Column '" + name + "' not found");
}

bool isNull(const soci::row& r, std::size_t i) { return r.get_indicator(i) == soci::i_null; }

// Text of nothing but spaces gives "". The casts matter: isspace is undefined for a negative char,
// as UTF-8 bytes can be.
std::string trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// The number must fill the whole trimmed text, so "12abc" and "" throw. " 42 " takes the first
// path; "3.7" stops it at the dot, is parsed again as a double and is cut to 3.
long long parseInteger(std::string_view text) {
  std::string t = trimmed(text);
  long long v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec == std::errc() && p == t.data() + t.size()) return v;
  // "3.0" from a numeric or REAL expression.
  double d = 0;
  auto [p2, ec2] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec2 == std::errc() && p2 == t.data() + t.size() && std::isfinite(d)) {
    return static_cast<long long>(d);
  }
  throw std::runtime_error("not an integer: \"" + t + "\"");
}

// An empty `b` means that the statement has a single placeholder. Values bind by position, in the
// order they appear in the SQL.
long long countOf(soci::session& s, const std::string& sql, std::string_view a,
                  std::string_view b = {}) {
  long long n = 0;
  // soci::use keeps a reference until the statement runs, so the views are copied into strings
  // that outlive it.
  std::string sa(a), sb(b);
  if (b.empty()) {
    s << sql, soci::use(sa), soci::into(n);
  } else {
    s << sql, soci::use(sa), soci::use(sb), soci::into(n);
  }
  return n;
}

bool tableExistsImpl(soci::session& s, Dialect d, std::string_view table) {
  if (d == Dialect::Sqlite) {
    return countOf(s, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = :t",
                   table) > 0;
  }
  return countOf(s,
                 "SELECT COUNT(*) FROM information_schema.tables "
                 "WHERE table_schema = current_schema() AND table_name = :t",
                 table) > 0;
}

bool columnExistsImpl(soci::session& s, Dialect d, std::string_view table,
                      std::string_view column) {
  if (d == Dialect::Sqlite) {
    return countOf(s, "SELECT COUNT(*) FROM pragma_table_info(:t) WHERE name = :c", table,
                   column) > 0;
  }
  return countOf(s,
                 "SELECT COUNT(*) FROM information_schema.columns "
                 "WHERE table_schema = current_schema() AND table_name = :t AND column_name = :c",
                 table, column) > 0;
}

bool indexExistsImpl(soci::session& s, Dialect d, std::string_view index) {
  if (d == Dialect::Sqlite) {
    return countOf(s, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = :i",
                   index) > 0;
  }
  return countOf(s,
                 "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = current_schema() "
                 "AND indexname = :i",
                 index) > 0;
}

}  // namespace

std::optional<std::string> rowText(const soci::row& r, std::size_t i) {
  if (isNull(r, i)) return std::nullopt;
  switch (r.get_properties(i).get_data_type()) {
    case soci::dt_string:
      return r.get<std::string>(i);
    case soci::dt_integer:
      return std::to_string(r.get<int>(i));
    case soci::dt_long_long:
      return std::to_string(r.get<long long>(i));
    case soci::dt_unsigned_long_long:
      return std::to_string(r.get<unsigned long long>(i));
    case soci::dt_double: {
      char buf[64];
      // 17 significant digits are enough to read the same double back, at the price of longer
      // text: 0.5 stays "0.5", but 0.1 becomes "0.10000000000000001".
      std::snprintf(buf, sizeof buf, "%.17g", r.get<double>(i));
      return std::string(buf);
    }
    case soci::dt_date: {
      std::tm tm = r.get<std::tm>(i);
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
      return std::string(buf);
    }
    default:
      throw std::runtime_error("unsupported column type for text");
  }
}

std::optional<long long> rowIntOpt(const soci::row& r, std::size_t i) {
  if (isNull(r, i)) return std::nullopt;
  switch (r.get_properties(i).get_data_type()) {
    case soci::dt_integer:
      return r.get<int>(i);
    case soci::dt_long_long:
      return r.get<long long>(i);
    case soci::dt_unsigned_long_long:
      return static_cast<long long>(r.get<unsigned long long>(i));
    case soci::dt_double:
      // Drops the fraction, rounding toward zero: 2.9 gives 2 and -2.9 gives -2.
      return static_cast<long long>(r.get<double>(i));
    case soci::dt_string:
      return parseInteger(r.get<std::string>(i));
    default:
      throw std::runtime_error("unsupported column type for integer");
  }
}

std::optional<double> rowDoubleOpt(const soci::row& r, std::size_t i) {
  if (isNull(r, i)) return std::nullopt;
  switch (r.get_properties(i).get_data_type()) {
    case soci::dt_double:
      return r.get<double>(i);
    case soci::dt_integer:
      return r.get<int>(i);
    case soci::dt_long_long:
      return static_cast<double>(r.get<long long>(i));
    case soci::dt_unsigned_long_long:
      return static_cast<double>(r.get<unsigned long long>(i));
    case soci::dt_string: {
      std::string t = trimmed(r.get<std::string>(i));
      double d = 0;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
      // Trailing characters count as an error, so "1.5kg" throws instead of giving 1.5; empty text
      // throws as well.
      if (ec != std::errc() || p != t.data() + t.size()) {
        throw std::runtime_error("not a number: \"" + t + "\"");
      }
      return d;
    }
    default:
      throw std::runtime_error("unsupported column type for number");
  }
}

// Words are compared after trimming and lowering, and empty text is false rather than `fallback`.
// Other text must be a number: "2" is true, "0.5" is cut to 0 and so false, and "yes" throws.
bool rowBool(const soci::row& r, std::size_t i, bool fallback) {
  if (isNull(r, i)) return fallback;
  if (r.get_properties(i).get_data_type() == soci::dt_string) {
    std::string t = trimmed(r.get<std::string>(i));
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "t" || t == "true" || t == "1") return true;
    if (t == "f" || t == "false" || t == "0" || t.empty()) return false;
    return parseInteger(t) != 0;
  }
  return rowIntOpt(r, i).value_or(0) != 0;
}

std::optional<std::string> rowText(const soci::row& r, const std::string& name) {
  return rowText(r, indexOf(r, name));
}
// Only NULL gives `fallback`; an empty string in the column is returned as it is.
std::string rowString(const soci::row& r, std::size_t i, std::string_view fallback) {
  auto v = rowText(r, i);
  return v ? *v : std::string(fallback);
}
std::string rowString(const soci::row& r, const std::string& name, std::string_view fallback) {
  return rowString(r, indexOf(r, name), fallback);
}
std::optional<long long> rowIntOpt(const soci::row& r, const std::string& name) {
  return rowIntOpt(r, indexOf(r, name));
}
// As in the other readers with a fallback, it stands in for NULL alone: text that is no number, or
// a column name the row lacks, still throws.
long long rowInt(const soci::row& r, std::size_t i, long long fallback) {
  return rowIntOpt(r, i).value_or(fallback);
}
long long rowInt(const soci::row& r, const std::string& name, long long fallback) {
  return rowInt(r, indexOf(r, name), fallback);
}
std::optional<double> rowDoubleOpt(const soci::row& r, const std::string& name) {
  return rowDoubleOpt(r, indexOf(r, name));
}
double rowDouble(const soci::row& r, std::size_t i, double fallback) {
  return rowDoubleOpt(r, i).value_or(fallback);
}
double rowDouble(const soci::row& r, const std::string& name, double fallback) {
  return rowDouble(r, indexOf(r, name), fallback);
}
bool rowBool(const soci::row& r, const std::string& name, bool fallback) {
  return rowBool(r, indexOf(r, name), fallback);
}

// Needed where a name becomes part of the SQL text, since identifiers cannot be bound as values. A
// name a"b comes out as "a""b".
std::string quoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

bool tableExists(Session& s, std::string_view table) {
  return tableExistsImpl(s.sql(), s.db().dialect(), table);
}
bool tableExists(Tx& tx, std::string_view table) {
  return tableExistsImpl(tx.sql(), tx.db().dialect(), table);
}
bool columnExists(Session& s, std::string_view table, std::string_view column) {
  return columnExistsImpl(s.sql(), s.db().dialect(), table, column);
}
bool columnExists(Tx& tx, std::string_view table, std::string_view column) {
  return columnExistsImpl(tx.sql(), tx.db().dialect(), table, column);
}
bool indexExists(Session& s, std::string_view index) {
  return indexExistsImpl(s.sql(), s.db().dialect(), index);
}
bool indexExists(Tx& tx, std::string_view index) {
  return indexExistsImpl(tx.sql(), tx.db().dialect(), index);
}

Savepoint::Savepoint(Tx& tx) : tx_(tx) {
  if (!tx_.db().isPostgres()) {
    // Marking it done at once turns both release() and the destructor into no-ops.
    done_ = true;
    return;
  }
  // One counter for the whole process, atomic because transactions on several threads may draw
  // from it; nested savepoints therefore get different names too.
  static std::atomic<unsigned long long> counter{0};
  name_ = "wl_sp_" + std::to_string(++counter);
  tx_.sql() << "SAVEPOINT " + name_;
}

// ROLLBACK TO undoes the work but leaves the savepoint itself defined, so RELEASE has to follow to
// remove it. Errors are swallowed because an exception leaving a destructor would end the program.
Savepoint::~Savepoint() {
  if (done_) return;
  try {
    tx_.sql() << "ROLLBACK TO SAVEPOINT " + name_;
    tx_.sql() << "RELEASE SAVEPOINT " + name_;
  } catch (...) {
  }
}

// Keeps the statements since the savepoint as part of the surrounding transaction, which still
// decides whether they are committed. A second call does nothing.
void Savepoint::release() {
  if (done_) return;
  done_ = true;
  tx_.sql() << "RELEASE SAVEPOINT " + name_;
}

bool tryExec(Tx& tx, const std::string& sql, std::string* error) {
  // Declared outside the try block so that it outlives the catch: the error text is copied first,
  // then the return destroys `sp`, which rolls back before the caller sees false. A failure to set
  // the savepoint itself is not caught here and reaches the caller.
  Savepoint sp(tx);
  try {
    tx.sql() << sql;
    sp.release();
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace wl::db
