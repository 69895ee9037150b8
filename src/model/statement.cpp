#include "model/statement.hpp"

#include <soci/soci.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "db/layer_caches.hpp"
#include "db/sql.hpp"
#include "model/prepared.hpp"

namespace wl::model {

namespace detail {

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

}  // namespace detail

using detail::Slot;
using detail::Stmt;
using detail::sessionQuery;
using detail::toSlot;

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
  db::LayerCaches* caches = db::layerCaches(c.db, c.sql);
  auto* slot = caches ? &caches->statements : nullptr;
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
std::optional<double> getOptReal(const soci::row& r, std::size_t i) { return db::rowDoubleOpt(r, i); }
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
