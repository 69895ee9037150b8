#include "model/record.hpp"
#include "model/record_text.hpp"

#include <soci/soci.h>

#include <cctype>
#include <sstream>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "core/crypto.hpp"
#include "core/json_text.hpp"
#include "db/sql.hpp"
#include "model/id.hpp"

namespace wl::model {

void afterTripWrite(Conn c, std::string_view tripID);  // trip.cpp

namespace {

using db::ColType;
using db::ColumnDef;
using db::JsonRule;
using db::TableDef;

std::string quote(std::string_view n) { return "\"" + std::string(n) + "\""; }

// One bound value with storage that stays put while the statement runs.
struct Slot {
  enum Kind { Text, Int, Real } kind = Text;
  std::string s;
  long long i = 0;
  double d = 0;
  soci::indicator ind = soci::i_ok;
};

Slot toSlot(const Value& v) {
  Slot s;
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::nullptr_t>) {
          s.ind = soci::i_null;
        } else if constexpr (std::is_same_v<X, std::string>) {
          s.s = x;
        } else if constexpr (std::is_same_v<X, long long>) {
          s.kind = Slot::Int, s.i = x;
        } else if constexpr (std::is_same_v<X, double>) {
          s.kind = Slot::Real, s.d = x;
        } else if constexpr (std::is_same_v<X, bool>) {
          s.kind = Slot::Int, s.i = x ? 1 : 0;
        } else if constexpr (std::is_same_v<X, Time>) {
          s.s = formatSqlTimestamp(x);
        }
      },
      v.get());
  return s;
}

// `sql` through the session's query stream, like every other statement of the session, so
// that the session's query transformation (a test hook, a query log) sees it, once a run.
std::string sessionQuery(Conn c, std::string_view sql) {
  std::ostringstream& text = c.sql.get_query_stream();
  text.str("");
  text.clear();
  text << sql;
  return c.sql.get_query();
}

std::vector<Slot> slotsOf(const Params& params) {
  std::vector<Slot> slots;
  slots.reserve(params.size());
  for (const auto& p : params) slots.push_back(toSlot(p));
  return slots;
}

// A prepared statement (SQL with :pN markers, as sessionQuery gave it) with its bound
// values; `slots` must not move once bound: values change in place.
struct Stmt {
  soci::statement st;
  std::vector<Slot> slots;
  Stmt(Conn c, std::string_view sql, const Params& params) : Stmt(c, sql, slotsOf(params)) {}
  Stmt(Conn c, std::string_view sql, std::vector<Slot> values) : st(c.sql), slots(std::move(values)) {
    st.alloc();
    st.prepare(std::string(sql));
    for (auto& s : slots) {
      switch (s.kind) {
        case Slot::Text: st.exchange(soci::use(s.s, s.ind)); break;
        case Slot::Int: st.exchange(soci::use(s.i, s.ind)); break;
        case Slot::Real: st.exchange(soci::use(s.d, s.ind)); break;
      }
    }
  }
};

const TableDef& checkedTable(std::string_view table, const FieldList& f) {
  const TableDef& t = db::table(table);
  if (t.columns.size() != f.size())
    throw std::logic_error("field list of " + t.name + " does not match its columns");
  return t;
}

bool isZero(const FieldRef& f) {
  return std::visit(
      [](auto* p) -> bool {
        using P = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::string>) return p->empty();
        else if constexpr (std::is_same_v<P, std::optional<std::string>>) return !*p || (*p)->empty();
        else if constexpr (std::is_same_v<P, long long>) return *p == 0;
        else if constexpr (std::is_same_v<P, std::optional<long long>>) return !*p || **p == 0;
        else if constexpr (std::is_same_v<P, double>) return *p == 0;
        else if constexpr (std::is_same_v<P, std::optional<double>>) return !*p || **p == 0;
        else if constexpr (std::is_same_v<P, bool>) return !*p;
        else if constexpr (std::is_same_v<P, Time>) return *p == Time{};
        else if constexpr (std::is_same_v<P, std::optional<Time>>) return !*p;
        else return p->empty();  // JSON
      },
      f);
}

// Assigns a declared default (its value text) to a field holding its zero value.
void assignDefault(const FieldRef& f, const std::string& v) {
  std::visit(
      [&](auto* p) {
        using P = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::string> || std::is_same_v<P, std::optional<std::string>>) *p = v;
        else if constexpr (std::is_same_v<P, long long> || std::is_same_v<P, std::optional<long long>>) *p = std::stoll(v);
        else if constexpr (std::is_same_v<P, double> || std::is_same_v<P, std::optional<double>>) *p = std::stod(v);
        else if constexpr (std::is_same_v<P, bool>) *p = v == "true";
        else if constexpr (std::is_same_v<P, JSON>) *p = jsonScanText(v);
      },
      f);
}

void setTime(const FieldRef& f, Time t) {
  if (auto p = std::get_if<Time*>(&f)) **p = t;
  else if (auto q = std::get_if<std::optional<Time>*>(&f)) **q = t;
}

Value toValue(const ColumnDef& col, const FieldRef& f) {
  Value v = std::visit(
      [](auto* p) -> Value {
        using P = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<P, JSON>) return Value(jsonValue(p));
        else return Value(*p);
      },
      f);
  // '' is no uuid: PostgreSQL refuses it, so an unset reference is stored as NULL.
  if (col.type == ColType::Uuid) {
    if (auto s = std::get_if<std::string>(&v.get()); s && s->empty()) return Value(nullptr);
  }
  return v;
}

std::string where(const TableDef& t, const Query& q) {
  std::string w;
  if (t.softDeleted() && !q.withDeleted) w = "deleted_at IS NULL";
  if (!q.where.empty()) w += (w.empty() ? "(" : " AND (") + q.where + ")";
  std::string s = w.empty() ? "" : " WHERE " + w;
  if (!q.tail.empty()) s += " " + q.tail;
  return s;
}

const ColumnDef& singleKey(const TableDef& t) {
  const ColumnDef* pk = t.primaryKey();
  if (!pk) throw std::logic_error(t.name + " has no single primary key");
  return *pk;
}

}  // namespace

std::string bindMarkers(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int n = 0;
  char quoteChar = 0;
  for (char ch : sql) {
    if (quoteChar) {
      if (ch == quoteChar) quoteChar = 0;
      out += ch;
    } else if (ch == '\'' || ch == '"') {
      quoteChar = ch;
      out += ch;
    } else if (ch == '?') {
      out += ":p" + std::to_string(++n);
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

// Statements prepared on a connection and kept for its next use: SOCI would prepare (and on
// PostgreSQL deallocate) each one anew. Keyed by the SQL text and the kinds of its values.
struct StatementCache final : db::ConnectionCache {
  struct Entry {
    explicit Entry(Conn c, std::string_view sql, const Params& params, bool rows)
        : stmt(c, sql, params) {
      if (rows) stmt.st.exchange(soci::into(row));
      stmt.st.define_and_bind();
    }
    Stmt stmt;
    soci::row row;
    bool busy = false;
  };
  static constexpr std::size_t kMax = 128;
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries;
};

std::string cacheKey(std::string_view sql, const Params& params, bool rows) {
  std::string key;
  key.reserve(sql.size() + params.size() + 1);
  key += rows ? 'r' : 'x';
  for (const auto& p : params) key += static_cast<char>('0' + toSlot(p).kind);
  key += sql;
  return key;
}

// Runs `use` with a prepared statement for `sql` (as the session's transformation gave it:
// a different text is a different statement) whose values are `params`: a kept one when the
// connection has one free, otherwise a new one (kept for next time when possible).
template <class F>
void withStatement(Conn c, std::string_view sql, const Params& params, bool rows, F&& use) {
  auto* slot = c.db.cacheOf(c.sql);
  if (!slot) {
    StatementCache::Entry fresh(c, sql, params, rows);
    use(fresh);
    return;
  }
  if (!*slot) *slot = std::make_unique<StatementCache>();
  auto& cache = static_cast<StatementCache&>(**slot);
  const std::string key = cacheKey(sql, params, rows);
  auto it = cache.entries.find(key);
  if (it != cache.entries.end() && it->second->busy) {
    // The same statement is already running further up this stack.
    StatementCache::Entry fresh(c, sql, params, rows);
    use(fresh);
    return;
  }
  if (it == cache.entries.end()) {
    if (cache.entries.size() >= StatementCache::kMax) cache.entries.clear();
    it = cache.entries.emplace(key, std::make_unique<StatementCache::Entry>(c, sql, params, rows)).first;
  } else {
    auto& slots = it->second->stmt.slots;
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = toSlot(params[i]);
    // Watchers of the connection see every statement, kept ones too.
    c.sql.log_query(it->first.substr(1 + params.size()));
  }
  StatementCache::Entry& e = *it->second;
  e.busy = true;
  try {
    use(e);
  } catch (...) {
    // Its state after a failure is the driver's business: never reused.
    cache.entries.erase(key);
    throw;
  }
  e.busy = false;
}

// A statement that hands back rows may stop short of its end in exec(), and a kept SQLite
// statement left mid-way would pin its read snapshot: such statements are never kept.
bool mayReturnRows(std::string_view sql) {
  std::string lower(sql);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const auto b = lower.find_first_not_of(" \t\r\n(");
  if (b == std::string::npos) return true;
  return lower.compare(b, 6, "select") == 0 || lower.compare(b, 4, "with") == 0 ||
         lower.find("returning") != std::string::npos;
}

}  // namespace

long long exec(Conn c, std::string_view sql, const Params& params) {
  long long n = 0;
  auto run = [&](StatementCache::Entry& e) {
    e.stmt.st.execute(true);
    n = e.stmt.st.get_affected_rows();
  };
  const std::string marked = sessionQuery(c, bindMarkers(sql));
  if (mayReturnRows(marked)) {
    StatementCache::Entry fresh(c, marked, params, false);
    run(fresh);
  } else {
    withStatement(c, marked, params, false, run);
  }
  return n;
}

void queryRowsImpl(Conn c, std::string_view sql, const Params& params,
                   void (*each)(const soci::row&, void*), void* ctx) {
  withStatement(c, sessionQuery(c, bindMarkers(sql)), params, true, [&](StatementCache::Entry& e) {
    e.stmt.st.execute(false);
    while (e.stmt.st.fetch()) each(e.row, ctx);
  });
}

std::string getText(const soci::row& r, std::size_t i) { return db::rowString(r, i); }
std::optional<std::string> getOptText(const soci::row& r, std::size_t i) { return db::rowText(r, i); }
long long getInt(const soci::row& r, std::size_t i) { return db::rowInt(r, i); }
std::optional<long long> getOptInt(const soci::row& r, std::size_t i) { return db::rowIntOpt(r, i); }
double getReal(const soci::row& r, std::size_t i) { return db::rowDouble(r, i); }
bool getBool(const soci::row& r, std::size_t i) { return db::rowBool(r, i); }

std::optional<Time> getTime(const soci::row& r, std::size_t i) {
  auto t = db::rowText(r, i);
  if (!t || t->empty()) return std::nullopt;
  return parseTimestamp(*t);
}

JSON getJSON(const soci::row& r, std::size_t i) {
  if (r.get_indicator(i) == soci::i_null) return jsonScanNull();
  if (r.get_properties(i).get_data_type() != soci::dt_string) jsonScanUnsupported();
  return jsonScanText(r.get<std::string>(i));
}

namespace detail {

namespace {

// The insert conventions (id, times, defaults) applied to the record; its column values.
Params insertValues(const TableDef& t, const FieldList& f, Time now) {
  const ColumnDef* pk = t.primaryKey();
  Params params;
  params.reserve(f.size());
  for (std::size_t i = 0; i < f.size(); ++i) {
    const ColumnDef& col = t.columns[i];
    if (&col == pk && col.type == ColType::Uuid) {
      if (auto id = std::get_if<std::string*>(&f[i])) assignID(**id);
    }
    if ((col.name == "created_at" || col.name == "updated_at") && isZero(f[i])) setTime(f[i], now);
    if (col.defaultValue && isZero(f[i])) assignDefault(f[i], *col.defaultValue);
    params.push_back(toValue(col, f[i]));
  }
  return params;
}

// "INSERT INTO t (columns) VALUES (?, …), …" for `rows` rows.
std::string insertSql(const TableDef& t, std::size_t rows) {
  std::string cols, row;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    cols += (i ? ", " : "") + quote(t.columns[i].name);
    row += i ? ", ?" : "(?";
  }
  row += ")";
  std::string sql = "INSERT INTO " + quote(t.name) + " (" + cols + ") VALUES ";
  sql.reserve(sql.size() + rows * (row.size() + 2));
  for (std::size_t r = 0; r < rows; ++r) sql += (r ? ", " : "") + row;
  return sql;
}

// The kind a column's values are bound as, NULL included: a statement reused for other rows
// keeps its bindings.
Slot::Kind columnKind(const FieldRef& f) {
  return std::visit(
      [](auto* p) {
        using P = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<P, long long> || std::is_same_v<P, std::optional<long long>> ||
                      std::is_same_v<P, bool>) {
          return Slot::Int;
        } else if constexpr (std::is_same_v<P, double> || std::is_same_v<P, std::optional<double>>) {
          return Slot::Real;
        } else {
          return Slot::Text;
        }
      },
      f);
}

// Bound values per statement of insertAll: under every database's limit on parameters.
constexpr std::size_t kMaxInsertValues = 999;

}  // namespace

void insert(Conn c, std::string_view table, const FieldList& f) {
  const TableDef& t = checkedTable(table, f);
  exec(c, insertSql(t, 1), insertValues(t, f, c.db.clock().now()));
}

void insertAll(Conn c, std::string_view table, const std::vector<FieldList>& rows) {
  if (rows.empty()) return;
  const TableDef& t = db::table(table);
  const std::size_t cols = t.columns.size();
  const std::size_t perStatement = std::max<std::size_t>(1, kMaxInsertValues / cols);
  const Time now = c.db.clock().now();
  // At most two statements: one for full batches, one for the rest.
  std::unique_ptr<Stmt> full;
  std::string fullSql;
  for (std::size_t from = 0; from < rows.size(); from += perStatement) {
    const std::size_t n = std::min(perStatement, rows.size() - from);
    std::vector<Slot> slots;
    slots.reserve(n * cols);
    for (std::size_t r = from; r < from + n; ++r) {
      checkedTable(table, rows[r]);
      const Params values = insertValues(t, rows[r], now);
      for (std::size_t i = 0; i < cols; ++i) {
        slots.push_back(toSlot(values[i]));
        slots.back().kind = columnKind(rows[r][i]);
      }
    }
    if (n == perStatement && full) {
      for (std::size_t i = 0; i < slots.size(); ++i) full->slots[i] = std::move(slots[i]);
      c.sql.log_query(fullSql);  // watchers of the connection see every execution
      full->st.execute(true);
      continue;
    }
    const std::string sql = sessionQuery(c, bindMarkers(insertSql(t, n)));
    auto stmt = std::make_unique<Stmt>(c, sql, std::move(slots));
    stmt->st.define_and_bind();
    stmt->st.execute(true);
    if (n == perStatement) full = std::move(stmt), fullSql = sql;
  }
}

void save(Conn c, std::string_view table, const FieldList& f) {
  const TableDef& t = checkedTable(table, f);
  std::string set, cond;
  Params params, keys;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const ColumnDef& col = t.columns[i];
    if (col.name == "updated_at") setTime(f[i], c.db.clock().now());
    if (col.primaryKey) {
      cond += (cond.empty() ? "" : " AND ") + quote(col.name) + " = ?";
      keys.push_back(toValue(col, f[i]));
      continue;
    }
    set += (set.empty() ? "" : ", ") + quote(col.name) + " = ?";
    params.push_back(toValue(col, f[i]));
  }
  for (auto& k : keys) params.push_back(std::move(k));
  exec(c, "UPDATE " + quote(t.name) + " SET " + set + " WHERE " + cond, params);
}

void read(const soci::row& r, std::size_t first, std::string_view table, const FieldList& f) {
  const TableDef& t = checkedTable(table, f);
  for (std::size_t k = 0; k < f.size(); ++k) {
    const std::size_t i = first + k;
    const ColumnDef& col = t.columns[k];
    std::visit(
        [&](auto* p) {
          using P = std::remove_pointer_t<decltype(p)>;
          if constexpr (std::is_same_v<P, std::string>) *p = getText(r, i);
          else if constexpr (std::is_same_v<P, std::optional<std::string>>) *p = getOptText(r, i);
          else if constexpr (std::is_same_v<P, long long>) *p = getInt(r, i);
          else if constexpr (std::is_same_v<P, std::optional<long long>>) *p = getOptInt(r, i);
          else if constexpr (std::is_same_v<P, double>) *p = getReal(r, i);
          else if constexpr (std::is_same_v<P, std::optional<double>>) *p = db::rowDoubleOpt(r, i);
          else if constexpr (std::is_same_v<P, bool>) *p = getBool(r, i);
          else if constexpr (std::is_same_v<P, Time>) *p = getTime(r, i).value_or(Time{});
          else if constexpr (std::is_same_v<P, std::optional<Time>>) *p = getTime(r, i);
          else *p = getJSON(r, i);
        },
        f[k]);
    (void)col;
  }
}

std::string columns(const db::Database& db, std::string_view table, std::string_view alias) {
  const TableDef& t = db::table(table);
  std::string prefix = alias.empty() ? "" : std::string(alias) + ".";
  std::string s;
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    std::string name = prefix + quote(t.columns[i].name);
    if (i) s += ", ";
    s += t.columns[i].type == ColType::Timestamp ? db.ts(name) : name;
  }
  return s;
}

namespace {

// The JSON form's members in order: calls put(name, field) for every column it shows. The
// tree (toJson) and the text (appendJson) are both made from this one walk.
template <class Put>
void eachJsonMember(std::string_view table, const FieldList& f, Put&& put) {
  const TableDef& t = checkedTable(table, f);
  for (std::size_t i = 0; i < f.size(); ++i) {
    const ColumnDef& col = t.columns[i];
    if (col.json == JsonRule::Never) continue;
    if (col.json == JsonRule::IfSet && isZero(f[i])) continue;
    put(col.name, f[i]);
  }
}

template <class P>
constexpr bool kOptional = std::is_same_v<P, std::optional<std::string>> ||
                           std::is_same_v<P, std::optional<long long>> ||
                           std::is_same_v<P, std::optional<double>> ||
                           std::is_same_v<P, std::optional<Time>>;

}  // namespace

boost::json::object toJson(std::string_view table, const FieldList& f) {
  boost::json::object o;
  eachJsonMember(table, f, [&](const std::string& name, const FieldRef& field) {
    boost::json::value v = std::visit(
        [](auto* p) -> boost::json::value {
          using P = std::remove_pointer_t<decltype(p)>;
          if constexpr (kOptional<P>) {
            if (!*p) return nullptr;
            if constexpr (std::is_same_v<P, std::optional<Time>>) return boost::json::value(formatRFC3339(**p));
            else return boost::json::value(**p);
          } else if constexpr (std::is_same_v<P, Time>) return boost::json::value(formatRFC3339(*p));
          else return boost::json::value(*p);
        },
        field);
    o.emplace(name, std::move(v));
  });
  return o;
}

void appendJson(std::string& out, std::string_view table, const FieldList& f) {
  out += '{';
  bool first = true;
  eachJsonMember(table, f, [&](const std::string& name, const FieldRef& field) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, name);
    out += ':';
    std::visit(
        [&](auto* p) {
          using P = std::remove_pointer_t<decltype(p)>;
          const auto put = [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Time>) appendJsonString(out, formatRFC3339(v));
            else if constexpr (std::is_same_v<V, std::string>) appendJsonString(out, v);
            else if constexpr (std::is_same_v<V, JSON>) wl::appendJson(out, v);
            else if constexpr (std::is_same_v<V, bool>) out += v ? "true" : "false";
            else appendJsonNumber(out, v);
          };
          if constexpr (kOptional<P>) {
            if (*p) put(**p);
            else out += "null";
          } else {
            put(*p);
          }
        },
        field);
  });
  out += '}';
}

void select(Conn c, std::string_view table, const Query& q, void (*each)(const soci::row&, void*),
            void* ctx) {
  const TableDef& t = db::table(table);
  queryRowsImpl(c, "SELECT " + columns(c.db, table, {}) + " FROM " + quote(t.name) + where(t, q),
                q.params, each, ctx);
}

long long count(Conn c, std::string_view table, const Query& q) {
  const TableDef& t = db::table(table);
  long long n = 0;
  queryRows(c, "SELECT COUNT(*) FROM " + quote(t.name) + where(t, q), q.params,
            [&](const soci::row& r) { n = getInt(r, 0); });
  return n;
}

bool possibleKey(std::string_view table, std::string_view id) {
  const ColumnDef& pk = singleKey(db::table(table));
  return pk.type != ColType::Uuid || crypto::isUuid(id);
}

long long update(Conn c, std::string_view table, std::string_view id, const Changes& changes) {
  const TableDef& t = db::table(table);
  const ColumnDef& pk = singleKey(t);
  if (!possibleKey(table, id)) return 0;
  std::string set;
  Params params;
  bool touched = false;
  for (const auto& [name, value] : changes) {
    const ColumnDef* col = t.column(name);
    if (!col) throw std::logic_error("unknown column " + t.name + "." + name);
    if (name == "updated_at") touched = true;
    set += (set.empty() ? "" : ", ") + quote(name) + " = ?";
    const auto* s = std::get_if<std::string>(&value.get());
    params.push_back(col->type == ColType::Uuid && s && s->empty() ? Value(nullptr) : value);
  }
  if (!touched && t.has("updated_at")) {
    set += (set.empty() ? "" : ", ") + quote("updated_at") + " = ?";
    params.push_back(c.db.clock().now());
  }
  if (set.empty()) return 0;
  params.push_back(std::string(id));
  std::string sql = "UPDATE " + quote(t.name) + " SET " + set + " WHERE " + quote(pk.name) + " = ?";
  if (t.softDeleted()) sql += " AND deleted_at IS NULL";
  long long n = exec(c, sql, params);
  if (n > 0 && t.name == "trips") afterTripWrite(c, id);
  return n;
}

long long deleteByID(Conn c, std::string_view table, std::string_view id) {
  const TableDef& t = db::table(table);
  const ColumnDef& pk = singleKey(t);
  if (!possibleKey(table, id)) return 0;
  if (t.softDeleted()) {
    return exec(c,
                "UPDATE " + quote(t.name) + " SET deleted_at = ? WHERE " + quote(pk.name) +
                    " = ? AND deleted_at IS NULL",
                {c.db.clock().now(), std::string(id)});
  }
  return exec(c, "DELETE FROM " + quote(t.name) + " WHERE " + quote(pk.name) + " = ?",
              {std::string(id)});
}

}  // namespace detail
std::string inList(const std::vector<std::string>& values, Params& params) {
  std::string marks;
  marks.reserve(values.size() * 3);
  for (const auto& v : values) {
    marks += marks.empty() ? "?" : ", ?";
    params.emplace_back(v);
  }
  return marks;
}

}  // namespace wl::model
